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
  std::vector<RegionInfo> regions;  // mixed packets: the natural regions, each a VP9 stream
  std::string problem;
};

struct SessionTotals {
  std::uint64_t bytes = 0;
  std::uint32_t largest = 0;
  long jpegHalves = 0, deltaHalves = 0, exactHalves = 0, otherHalves = 0, keyframes = 0, damaged = 0;
  std::uint64_t moves = 0;
  long regionFrames = 0;
  std::uint64_t videoBytes = 0;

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
    regionFrames += !row.regions.empty();
    for (const RegionInfo& region : row.regions) videoBytes += region.videoBytes;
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
    PacketRow row{reader.frames()[i], std::nullopt, {}, {}};
    Result<PacketInfo> parsed = InspectPacket(packet, reader.info().wholeFrame);
    const FrameGeometry geometry{reader.info().width, reader.info().height};
    Result<std::vector<RegionInfo>> regions = InspectRegions(packet, geometry, reader.info().wholeFrame);
    if (parsed && regions) {
      row.packet = *parsed;
      row.regions = *regions;
    } else {
      row.problem = (parsed ? regions.error() : parsed.error()).message;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// "  vp9 1040,232 640x368 start 45659 B" per region (the rest is exact).
std::string RegionsText(const std::vector<RegionInfo>& regions) {
  std::string text;
  for (const RegionInfo& r : regions) {
    text += "  vp9 " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
            std::to_string(r.height) + (r.starts ? " start" : "") + " " + std::to_string(r.videoBytes) + " B" +
            (r.masked ? " (tiles)" : "");
  }
  return text;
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
    nlohmann::ordered_json frame{
        {"frame", i + 1}, {"offset", row.where.offset}, {"bytes", row.where.bytes}, {"keyframe", row.where.keyframe}};
    if (row.packet) {
      nlohmann::ordered_json halves = nlohmann::ordered_json::array();
      for (int half = 0; half < row.packet->HalfCount(); ++half) {
        const HalfInfo& info = row.packet->halves[half];
        nlohmann::ordered_json entry{{"kind", PayloadKindName(info.kind)}, {"bytes", info.bytes}};
        if (info.kind == PayloadKind::kExact) entry["moves"] = info.moves;
        halves.push_back(std::move(entry));
      }
      frame["halves"] = std::move(halves);
      if (!row.regions.empty()) {
        nlohmann::ordered_json regions = nlohmann::ordered_json::array();
        for (const RegionInfo& r : row.regions) {
          regions.push_back({{"slot", r.slot},
                             {"coder", "vp9"},
                             {"x", r.x},
                             {"y", r.y},
                             {"width", r.width},
                             {"height", r.height},
                             {"starts", r.starts},
                             {"bytes", r.videoBytes},
                             {"tiles", r.masked}});
        }
        frame["regions"] = std::move(regions);
      }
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
      {"mixed", info.mixed},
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
        {"frames_with_regions", totals.regionFrames},
        {"video_bytes", totals.videoBytes},
        {"other_halves", totals.otherHalves},
        {"keyframes", totals.keyframes},
        {"damaged", totals.damaged}}},
  };
  std::fputs((json.dump(2) + "\n").c_str(), stdout);
}

void PrintTable(const std::string& file, const SessionInfo& info, const std::vector<PacketRow>& rows,
                const SessionTotals& totals) {
  std::printf("%s: %zu frames, %dx%d at %s fps, %s, quality %d%s%s%s%s\n", file.c_str(), rows.size(), info.width,
              info.height, RateText(info.fps).c_str(), info.wholeFrame ? "whole-frame payloads" : "split halves",
              info.quality, info.adaptive ? ", adaptive" : "", info.grayscale ? ", grey" : "",
              info.lossless ? ", lossless" : "", info.mixed ? ", mixed" : "");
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
      std::printf("%-6s%s%s\n", PayloadKindName(row.packet->halves[0].kind), MovesText(row.packet->halves[0]).c_str(),
                  RegionsText(row.regions).c_str());
    } else {
      std::printf(
          "%-6s %10u  %-6s %10u%s\n", PayloadKindName(row.packet->halves[0].kind), row.packet->halves[0].bytes,
          PayloadKindName(row.packet->halves[1].kind), row.packet->halves[1].bytes,
          (MovesText(row.packet->halves[0]) + MovesText(row.packet->halves[1]) + RegionsText(row.regions)).c_str());
    }
  }
  const double n = rows.empty() ? 1.0 : double(rows.size());
  std::printf("total: %zu frames, %llu bytes (mean %.0f, max %u), %ld JPEG and %ld delta %s, %ld keyframes",
              rows.size(), static_cast<unsigned long long>(totals.bytes), double(totals.bytes) / n, totals.largest,
              totals.jpegHalves, totals.deltaHalves, info.wholeFrame ? "payloads" : "halves", totals.keyframes);
  if (totals.exactHalves) {
    std::printf(", %ld exact with %llu moves", totals.exactHalves, static_cast<unsigned long long>(totals.moves));
  }
  if (totals.regionFrames) {
    std::printf(", %ld with natural regions (%llu bytes of VP9)", totals.regionFrames,
                static_cast<unsigned long long>(totals.videoBytes));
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
