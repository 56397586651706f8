/*
 * Turns test vectors into text and back. FormatVector writes the header lines and then one block
 * for each frame, while WriteField lays out pixel words and packet bytes as hex tokens with long
 * runs folded. ParseVector goes through the text line by line: an unindented line sets a header
 * value, starts a frame or chooses a field, and the indented lines after it go through AppendData
 * into that field of the latest frame. Sizes are checked only once all the text is read, because
 * the geometry line may stand anywhere.
 */
#include "support/vector_file.h"

#include <charconv>
#include <cstdio>
#include <sstream>

namespace deskcodec::testing {
namespace {

// This shapes the written text only. AppendData takes repeat counts below it as well, so changing
// it leaves existing files readable.
constexpr int kRunAtLeast = 6;  // shorter runs are written out

// Writes `values` as hex tokens of `digits` digits, `perLine` to an indented
// line, runs of one value as VALUE*COUNT.
template <typename T>
void WriteField(std::ostringstream& out, const char* name, const std::vector<T>& values, int digits, int perLine) {
  // The name must start in the first column, because ParseVector takes a leading blank as the mark
  // of data.
  out << name << '\n';
  int onLine = 0;
  auto token = [&](const std::string& text) {
    if (onLine == 0) out << ' ';
    out << ' ' << text;
    if (++onLine == perLine) {
      out << '\n';
      onLine = 0;
    }
  };
  for (std::size_t i = 0; i < values.size();) {
    std::size_t run = 1;
    while (i + run < values.size() && values[i + run] == values[i]) ++run;
    char hex[16];
    // The zero padding is needed for reading back: AppendData refuses a token that has not exactly
    // the expected number of digits.
    std::snprintf(hex, sizeof hex, "%0*llX", digits, static_cast<unsigned long long>(values[i]));
    // Seven bytes of FF become FF*7, while five become five tokens. A short run advances by one
    // value, so its rest is measured again and is still too short to fold.
    if (run >= kRunAtLeast) {
      token(std::string(hex) + "*" + std::to_string(run));
      i += run;
    } else {
      token(hex);
      ++i;
    }
  }
  if (onLine != 0) out << '\n';
}

// The words are views into `line`, so the text behind it must outlive them. Blanks at either end
// give no empty word.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Succeeds only when the whole text is one number: trailing characters, a sign, an empty text or a
// value too large for the type all fail.
bool ParseNumber(std::string_view text, int base, unsigned long long& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, base);
  return result.ec == std::errc{} && result.ptr == end && !text.empty();
}

// The limit of 1048576 keeps the cast to int in range. On failure `value` is left as it was.
bool ParseInt(std::string_view text, int& value) {
  unsigned long long parsed = 0;
  if (!ParseNumber(text, 10, parsed) || parsed > 1u << 20) return false;
  value = static_cast<int>(parsed);
  return true;
}

// Appends the values of one data line (HEX or HEX*COUNT tokens).
template <typename T>
bool AppendData(std::string_view line, std::vector<T>& values, std::size_t digits) {
  for (std::string_view word : Words(line)) {
    const std::size_t star = word.find('*');
    unsigned long long value = 0;
    unsigned long long count = 1;
    const std::string_view hex = word.substr(0, star);
    // The width is exact: a packet byte of 5 must be written 05, and both 5 and 005 are refused.
    if (hex.size() != digits || !ParseNumber(hex, 16, value)) return false;
    if (star != std::string_view::npos && (!ParseNumber(word.substr(star + 1), 10, count) || count > 1u << 24)) {
      return false;
    }
    values.insert(values.end(), static_cast<std::size_t>(count), static_cast<T>(value));
  }
  return true;
}

}  // namespace

std::string FormatVector(const Vector& vector) {
  std::ostringstream out;
  for (const std::string& line : vector.comments) out << (line.empty() ? "#" : "# " + line) << '\n';
  out << "geometry " << vector.width << 'x' << vector.height << '\n';
  out << "mode " << (vector.wholeFrame ? "whole" : "split") << '\n';
  if (vector.encoded) {
    out << "encoder quality " << vector.quality << (vector.grayscale ? " grayscale" : "") << '\n';
  } else {
    out << "encoder none\n";
  }
  // A frame up to 8 pixels wide gets one row to a line when nothing is folded. A wider one wraps
  // every 8 tokens, whatever its row length.
  const int wordsPerLine = vector.width <= 8 ? vector.width : 8;
  for (const VectorFrame& frame : vector.frames) {
    out << "\nframe";
    // Tests whether a level is present, not its value, so a level of 0 is written too.
    if (frame.quality) out << " quality " << *frame.quality;
    if (frame.keyframe) out << " keyframe";
    if (frame.tolerance != 0) out << " tolerance " << frame.tolerance;
    if (frame.refused) out << " refused";
    out << '\n';
    if (!frame.input.empty()) WriteField(out, "input", frame.input, 8, wordsPerLine);
    WriteField(out, "packet", frame.packet, 2, 16);
    WriteField(out, "output", frame.output, 8, wordsPerLine);
  }
  return out.str();
}

std::optional<Vector> ParseVector(std::string_view text, std::string& error) {
  Vector vector;
  bool sawEncoder = false;
  bool inHeader = true;
  enum class Field { kNone, kInput, kPacket, kOutput } field = Field::kNone;
  int lineNumber = 0;
  // The nullopt converts to the function's return type. Errors found after the loop carry the
  // number of the last line read.
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNumber) + ": " + why;
    return std::nullopt;
  };
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A blank line does not end a field, so indented data may go on after it.
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (inHeader) vector.comments.emplace_back(line.size() > 2 ? line.substr(2) : std::string_view{});
      continue;
    }
    inHeader = false;
    if (line[0] == ' ' || line[0] == '\t') {
      if (vector.frames.empty() || field == Field::kNone) return fail("data outside input, packet or output");
      VectorFrame& frame = vector.frames.back();
      const bool ok = field == Field::kPacket ? AppendData(line, frame.packet, 2)
                                              : AppendData(line, field == Field::kInput ? frame.input : frame.output, 8);
      if (!ok) return fail("bad data token");
      continue;
    }
    // There is at least one word here: the line is not empty and does not start with a blank.
    const std::vector<std::string_view> words = Words(line);
    const std::string_view key = words[0];
    // Each keyword line closes the field before it, so data straight after a frame line is
    // refused.
    field = Field::kNone;
    if (key == "geometry" && words.size() == 2) {
      const std::size_t x = words[1].find('x');
      if (x == std::string_view::npos || !ParseInt(words[1].substr(0, x), vector.width) ||
          !ParseInt(words[1].substr(x + 1), vector.height)) {
        return fail("geometry is WIDTHxHEIGHT");
      }
    } else if (key == "mode" && words.size() == 2 && (words[1] == "split" || words[1] == "whole")) {
      vector.wholeFrame = words[1] == "whole";
    } else if (key == "encoder" && words.size() == 2 && words[1] == "none") {
      sawEncoder = true;
    } else if (key == "encoder" && words.size() >= 3 && words[1] == "quality") {
      sawEncoder = vector.encoded = true;
      if (!ParseInt(words[2], vector.quality)) return fail("bad quality");
      for (std::size_t i = 3; i < words.size(); ++i) {
        if (words[i] != "grayscale") return fail("unknown encoder option");
        vector.grayscale = true;
      }
    } else if (key == "frame") {
      VectorFrame& frame = vector.frames.emplace_back();
      for (std::size_t i = 1; i < words.size(); ++i) {
        int value = 0;
        if (words[i] == "keyframe") {
          frame.keyframe = true;
        } else if (words[i] == "refused") {
          frame.refused = true;
        } else if ((words[i] == "quality" || words[i] == "tolerance") && i + 1 < words.size() &&
                   ParseInt(words[i + 1], value)) {
          (words[i] == "quality" ? frame.quality.emplace() : frame.tolerance) = value;
          ++i;
        } else {
          return fail("unknown frame option");
        }
      }
    } else if ((key == "input" || key == "packet" || key == "output") && words.size() == 1) {
      if (vector.frames.empty()) return fail("data before the first frame");
      field = key == "input" ? Field::kInput : key == "packet" ? Field::kPacket : Field::kOutput;
    } else {
      return fail("unknown line");
    }
  }
  // Width and height start at 0, so a missing geometry line and a zero size are caught alike.
  if (vector.width <= 0 || vector.height <= 0 || !sawEncoder) return fail("geometry or encoder line missing");
  for (std::size_t i = 0; i < vector.frames.size(); ++i) {
    const VectorFrame& frame = vector.frames[i];
    // A 4x2 encoded vector needs 8 input words in each frame; one without an encoder must have
    // none.
    const bool inputOk = vector.encoded ? frame.input.size() == vector.Pixels() : frame.input.empty();
    if (!inputOk || frame.output.size() != vector.Pixels()) {
      return fail("frame " + std::to_string(i + 1) + ": input or output is not one frame of pixels");
    }
  }
  if (vector.frames.empty()) return fail("no frames");
  return vector;
}

}  // namespace deskcodec::testing
