// The tool's subcommands, one file each (cli/*_command.cpp). Each returns the
// process exit status and throws ToolError (MediaError from media/) for
// failures the user should read about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/bench_run.h"
#include "cli/codec_choice.h"
#include "deskcodec/deskcodec.hpp"
#include "media/frame_io.h"

namespace deskcodec::tool {

struct EncodeCommand {
  std::string input;
  std::string output;
  SourceOptions source;
  CodecChoice codec;
  bool force = false;
  bool quiet = false;
};
int RunEncode(const EncodeCommand& command);

struct DecodeCommand {
  std::string session;
  std::string output;
  SinkOptions sink;
  long maxFrames = 0;
  // Frames of more pixels are refused before anything is allocated for them.
  std::uint32_t maxPixels = DESKCODEC_DEFAULT_MAX_PIXELS;
  bool quiet = false;
};
int RunDecode(const DecodeCommand& command);

struct InspectCommand {
  std::string session;
  bool json = false;
};
int RunInspect(const InspectCommand& command);

struct RepairCommand {
  std::string session;
  std::string output;
  bool force = false;
  bool quiet = false;
};
// Writes a new session of the complete packets of an unfinished or
// truncated one (an intact one is copied as it is).
int RunRepair(const RepairCommand& command);

struct BenchCommand {
  std::string input;
  SourceOptions source;
  CodecChoice codec;
  BenchLayout layout{.memoryRatios = true};
  bool json = false;
  bool quiet = false;
};
int RunBench(const BenchCommand& command);

struct DemoCommand {
  std::string input;  // a scene folder; empty: the bundled recording
  std::string outputDir = "demo";
  bool lossless = true;  // the table, pictures and session in lossless mode (--compatible: not)
  bool mixed = false;    // ... in mixed mode (--mixed)
  bool quiet = false;
};
int RunDemo(const DemoCommand& command);

}  // namespace deskcodec::tool
