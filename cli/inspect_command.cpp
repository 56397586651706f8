// `deskcodec inspect SESSION`: list the packets of a session file.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "cli/commands.h"
#include "cli/report_text.h"
#include "cli/subcommand.h"
#include "cli/tool_error.h"
#include "media/avi_session.h"
#include "media/interrupt.h"

namespace deskcodec::tool {
namespace {

SubcommandRun AddInspect(CLI::App& tool) {
  auto command = std::make_shared<InspectCommand>();
  CLI::App* app = tool.add_subcommand("inspect", "List the packets of a session file");
  app->add_option("SESSION", command->session, "Session file (.avi)")->required();
  app->add_flag("--json", command->json, "Print JSON instead of a table");
  return {app, [command] { return RunInspect(*command); }};
}

const bool registered = RegisterSubcommand(30, AddInspect);

struct PacketRow {
  SessionFrame where;
  std::optional<PacketInfo> packet;
  std::string problem;
};

struct SessionTotals {
  std::uint64_t bytes = 0;
  std::uint32_t largest = 0;
  long jpegHalves = 0, deltaHalves = 0, exactHalves = 0, otherHalves = 0, keyframes = 0, damaged = 0;
  std::uint64_t moves = 0;

  void Add(const PacketRow& row) {
    if (row.packet) {
      for (int half = 0; half < row.packet->HalfCount(); ++half) {
        const PayloadKind kind = row.packet->halves[half].kind;
        (kind == PayloadKind::kJpeg    ? jpegHalves
         : kind == PayloadKind::kDelta ? deltaHalves
         : kind == PayloadKind::kExact ? exactHalves
                                       : otherHalves) += 1;
        moves += row.packet->halves[half].moves;
      }
    } else {
      ++damaged;
    }
    keyframes += row.where.keyframe;
    bytes += row.where.bytes;
    largest = std::max(largest, row.where.bytes);
  }
};

std::vector<PacketRow> ReadRows(SessionReader& reader) {
  std::vector<PacketRow> rows;
  std::vector<std::uint8_t> packet;
  for (std::size_t i = 0; i < reader.frames().size(); ++i) {
    StopIfInterrupted("inspect", "nothing was listed");
    reader.ReadPacket(i, packet);
    PacketRow row{reader.frames()[i], std::nullopt, {}};
    Result<PacketInfo> parsed = InspectPacket(packet, reader.info().wholeFrame);
    if (parsed) {
      row.packet = *parsed;
    } else {
      row.problem = parsed.error().message;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// "  3 moves" for exact halves that copy regions.
std::string MovesText(const HalfInfo& half) {
  if (half.moves == 0) return "";
  return "  " + std::to_string(half.moves) + (half.moves == 1 ? " move" : " moves");
}

void PrintJson(const std::string& file, const SessionInfo& info, const std::vector<PacketRow>& rows,
               const SessionTotals& totals) {
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PacketRow& row = rows[i];
    nlohmann::ordered_json frame{{"frame", i + 1},
                                 {"offset", row.where.offset},
                                 {"bytes", row.where.bytes},
                                 {"keyframe", row.where.keyframe}};
    if (row.packet) {
      nlohmann::ordered_json halves = nlohmann::ordered_json::array();
      for (int half = 0; half < row.packet->HalfCount(); ++half) {
        const HalfInfo& info = row.packet->halves[half];
        nlohmann::ordered_json entry{{"kind", PayloadKindName(info.kind)}, {"bytes", info.bytes}};
        if (info.kind == PayloadKind::kExact) entry["moves"] = info.moves;
        halves.push_back(std::move(entry));
      }
      frame["halves"] = std::move(halves);
    } else {
      frame["error"] = row.problem;
    }
    frames.push_back(std::move(frame));
  }
  const double n = rows.empty() ? 1.0 : double(rows.size());
  const nlohmann::ordered_json json{
      {"file", file},
      {"width", info.width},
      {"height", info.height},
      {"fps", Rounded(info.fps.PerSecond(), 3)},
      {"whole_frame", info.wholeFrame},
      {"quality", info.quality},
      {"adaptive", info.adaptive},
      {"grayscale", info.grayscale},
      {"lossless", info.lossless},
      {"keyframe_every", info.keyframeEvery},
      {"frames", std::move(frames)},
      {"totals",
       {{"frames", rows.size()},
        {"bytes", totals.bytes},
        {"bytes_per_frame_mean", Rounded(double(totals.bytes) / n, 1)},
        {"bytes_per_frame_max", totals.largest},
        {"jpeg_halves", totals.jpegHalves},
        {"delta_halves", totals.deltaHalves},
        {"exact_halves", totals.exactHalves},
        {"moves", totals.moves},
        {"other_halves", totals.otherHalves},
        {"keyframes", totals.keyframes},
        {"damaged", totals.damaged}}},
  };
  std::fputs((json.dump(2) + "\n").c_str(), stdout);
}

void PrintTable(const std::string& file, const SessionInfo& info, const std::vector<PacketRow>& rows,
                const SessionTotals& totals) {
  std::printf("%s: %zu frames, %dx%d at %s fps, %s, quality %d%s%s%s\n", file.c_str(), rows.size(), info.width,
              info.height, RateText(info.fps).c_str(), info.wholeFrame ? "whole-frame payloads" : "split halves",
              info.quality, info.adaptive ? ", adaptive" : "", info.grayscale ? ", grey" : "",
              info.lossless ? ", lossless" : "");
  if (info.wholeFrame) {
    std::printf("%7s %10s %4s  %-6s\n", "frame", "bytes", "key", "kind");
  } else {
    std::printf("%7s %10s %4s  %-6s %10s  %-6s %10s\n", "frame", "bytes", "key", "first", "(bottom)", "second",
                "(top)");
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PacketRow& row = rows[i];
    std::printf("%7zu %10u %4s  ", i + 1, row.where.bytes, row.where.keyframe ? "K" : "");
    if (!row.packet) {
      std::printf("damaged: %s\n", row.problem.c_str());
    } else if (info.wholeFrame) {
      std::printf("%-6s%s\n", PayloadKindName(row.packet->halves[0].kind), MovesText(row.packet->halves[0]).c_str());
    } else {
      std::printf("%-6s %10u  %-6s %10u%s\n", PayloadKindName(row.packet->halves[0].kind),
                  row.packet->halves[0].bytes, PayloadKindName(row.packet->halves[1].kind),
                  row.packet->halves[1].bytes,
                  (MovesText(row.packet->halves[0]) + MovesText(row.packet->halves[1])).c_str());
    }
  }
  const double n = rows.empty() ? 1.0 : double(rows.size());
  std::printf("total: %zu frames, %llu bytes (mean %.0f, max %u), %ld JPEG and %ld delta %s, %ld keyframes",
              rows.size(), static_cast<unsigned long long>(totals.bytes), double(totals.bytes) / n, totals.largest,
              totals.jpegHalves, totals.deltaHalves, info.wholeFrame ? "payloads" : "halves", totals.keyframes);
  if (totals.exactHalves) {
    std::printf(", %ld exact with %llu moves", totals.exactHalves, static_cast<unsigned long long>(totals.moves));
  }
  if (totals.otherHalves) std::printf(", %ld of unknown kind", totals.otherHalves);
  if (totals.damaged) std::printf(", %ld damaged", totals.damaged);
  std::printf("\n");
}

}  // namespace

int RunInspect(const InspectCommand& command) {
  SessionReader reader(command.session);
  const std::vector<PacketRow> rows = ReadRows(reader);
  SessionTotals totals;
  for (const PacketRow& row : rows) totals.Add(row);
  if (command.json) {
    PrintJson(command.session, reader.info(), rows, totals);
  } else {
    PrintTable(command.session, reader.info(), rows, totals);
  }
  if (totals.damaged) throw ToolError(command.session + ": " + std::to_string(totals.damaged) + " damaged packets");
  return 0;
}

}  // namespace deskcodec::tool
