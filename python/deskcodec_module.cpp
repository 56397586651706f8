// The Python binding: a thin layer over the C API and the session files.
// Frames are NumPy arrays of height x width x 4 uint8 (B, G, R, X; row 0 at
// the top) in any row order and row stride; pixels must be 4 bytes apart
// with their bytes adjacent for the codec to read them in place, and other
// layouts are copied once. Errors raise deskcodec.Error with the library's
// own message and its status name in `status`.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <deskcodec/deskcodec.h>

#include "media/avi_session.h"

namespace py = pybind11;

namespace {

struct CodecError {
  std::string status;
  std::string message;
};

[[noreturn]] void Raise(deskcodec_status status) {
  throw CodecError{deskcodec_status_name(status), deskcodec_last_error()};
}

void Check(deskcodec_status status) {
  if (status != DESKCODEC_OK) Raise(status);
}

// A frame the codec can read or write where it lies: the address of row 0's
// first byte and the signed distance to the next row.
struct FrameView {
  py::array array;  // keeps the memory alive
  std::uint8_t* top = nullptr;
  ptrdiff_t stride = 0;
};

bool InCodecLayout(const py::array& array) { return array.strides(2) == 1 && array.strides(1) == 4; }

py::array CheckedFrame(py::handle object, int width, int height, const char* what) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(what) + " must be a NumPy array of height x width x 4 uint8");
  }
  auto array = py::reinterpret_borrow<py::array>(object);
  if (!array.dtype().is(py::dtype::of<std::uint8_t>())) {
    throw py::type_error(std::string(what) + " must hold uint8, not " + std::string(py::str(array.dtype())));
  }
  if (array.ndim() != 3 || array.shape(0) != height || array.shape(1) != width || array.shape(2) != 4) {
    throw py::value_error(std::string(what) + " must have the shape (" + std::to_string(height) + ", " +
                          std::to_string(width) + ", 4), not " + std::string(py::str(py::tuple(object.attr("shape")))));
  }
  return array;
}

FrameView ReadableFrame(py::handle object, int width, int height) {
  py::array array = CheckedFrame(object, width, height, "frame");
  if (!InCodecLayout(array)) {
    array = py::array::ensure(array, py::array::c_style);
  }
  return {array, static_cast<std::uint8_t*>(const_cast<void*>(array.data())), array.strides(0)};
}

FrameView WritableFrame(py::handle object, int width, int height) {
  py::array array = CheckedFrame(object, width, height, "out");
  if (!array.writeable()) throw py::value_error("out is read-only");
  if (!InCodecLayout(array)) {
    throw py::value_error("out must have its pixels 4 bytes apart with their bytes adjacent (any row stride)");
  }
  return {array, static_cast<std::uint8_t*>(array.mutable_data()), array.strides(0)};
}

// Bytes-like input (bytes, bytearray, memoryview, a uint8 array).
struct Bytes {
  explicit Bytes(const py::buffer& object) : info(object.request()) {
    if (info.ndim != 1 || info.itemsize != 1 || (info.size > 1 && info.strides[0] != 1)) {
      throw py::type_error("a packet must be contiguous bytes");
    }
  }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(info.ptr); }
  std::size_t size() const { return std::size_t(info.size); }
  py::buffer_info info;
};

class Encoder {
 public:
  Encoder(int width, int height, int quality, bool lossless, bool adaptive, bool whole_frame, bool gray,
          std::optional<std::uint32_t> seed, bool mixed, std::uint32_t stripes) {
    std::uint32_t flags = 0;
    if (lossless) flags |= DESKCODEC_LOSSLESS;
    if (mixed) flags |= DESKCODEC_MIXED;
    if (adaptive) flags |= DESKCODEC_ADAPTIVE;
    if (whole_frame) flags |= DESKCODEC_WHOLE_FRAME;
    if (gray) flags |= DESKCODEC_GRAYSCALE;
    deskcodec_encoder_config config{};
    config.width = width;
    config.height = height;
    config.quality = quality;
    config.flags = flags;
    Check(deskcodec_encoder_create(&config, &encoder_));
    try {
      if (seed) Check(deskcodec_encoder_set_refresh_seed(encoder_, *seed));
      if (stripes > 1) Check(deskcodec_encoder_set_stripes(encoder_, stripes));
    } catch (...) {
      // A constructor that throws runs no destructor.
      deskcodec_encoder_destroy(encoder_);
      throw;
    }
    packet_.resize(deskcodec_encoder_max_packet_size(encoder_));
  }
  ~Encoder() { deskcodec_encoder_destroy(encoder_); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  py::bytes Encode(py::handle frame, bool keyframe) {
    const deskcodec_encoder_config config = Config();
    const FrameView view = ReadableFrame(frame, config.width, config.height);
    std::size_t size = 0;
    deskcodec_status status;
    {
      py::gil_scoped_release unlocked;
      status = deskcodec_encode(encoder_, view.top, view.stride, packet_.data(), packet_.size(),
                                keyframe ? DESKCODEC_FORCE_KEYFRAME : 0u, &size);
    }
    Check(status);
    return py::bytes(reinterpret_cast<const char*>(packet_.data()), size);
  }

  deskcodec_encoder_config Config() const { return deskcodec_encoder_get_config(encoder_); }
  void SetQuality(int quality) { Check(deskcodec_encoder_set_quality(encoder_, quality)); }
  std::size_t MaxPacketSize() const { return packet_.size(); }

 private:
  deskcodec_encoder* encoder_ = nullptr;
  std::vector<std::uint8_t> packet_;
};

class Decoder {
 public:
  Decoder(int width, int height, bool whole_frame, std::uint32_t max_pixels) {
    deskcodec_decoder_config config{};
    config.width = width;
    config.height = height;
    config.flags = whole_frame ? DESKCODEC_WHOLE_FRAME : 0u;
    config.max_pixels = max_pixels;
    Check(deskcodec_decoder_create(&config, &decoder_));
  }
  ~Decoder() { deskcodec_decoder_destroy(decoder_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Each packet changes the picture before it, so the decoder keeps one.
  py::array Decode(const py::buffer& packet) {
    const deskcodec_decoder_config config = Config();
    if (!picture_) {
      picture_.emplace(std::vector<py::ssize_t>{config.height, config.width, 4});
      std::memset(picture_->mutable_data(), 0, std::size_t(picture_->nbytes()));
    }
    DecodeInto(packet, *picture_);
    return py::array_t<std::uint8_t>(picture_->request());
  }

  void DecodeInto(const py::buffer& packet, py::handle out) {
    const deskcodec_decoder_config config = Config();
    const FrameView view = WritableFrame(out, config.width, config.height);
    const Bytes bytes(packet);
    deskcodec_status status;
    {
      py::gil_scoped_release unlocked;
      status = deskcodec_decode(decoder_, bytes.data(), bytes.size(), view.top, view.stride);
    }
    Check(status);
  }

  deskcodec_decoder_config Config() const { return deskcodec_decoder_get_config(decoder_); }

 private:
  deskcodec_decoder* decoder_ = nullptr;
  std::optional<py::array_t<std::uint8_t>> picture_;  // top-down, packed
};

struct PacketInfo {
  std::vector<std::string> kinds;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> moves;
  bool keyframe = false;
};

PacketInfo InspectPacket(const py::buffer& packet, bool whole_frame) {
  const Bytes bytes(packet);
  deskcodec_packet_info info;
  Check(deskcodec_inspect_packet(bytes.data(), bytes.size(), whole_frame ? DESKCODEC_WHOLE_FRAME : 0u, &info));
  PacketInfo out;
  for (int half = 0; half < info.half_count; ++half) {
    out.kinds.emplace_back(deskcodec_payload_kind_name(info.kind[half]));
    out.sizes.push_back(info.bytes[half]);
    out.moves.push_back(info.moves[half]);
  }
  out.keyframe = info.keyframe != 0;
  return out;
}

// Session files: the tool's reader and writer.
using deskcodec::tool::SessionInfo;

template <typename F>
auto SessionCall(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& error) {
    throw CodecError{"session", error.what()};
  }
}

class SessionReader {
 public:
  explicit SessionReader(const std::string& path)
      : reader_(SessionCall([&] { return std::make_unique<deskcodec::tool::SessionReader>(path); })) {}
  const SessionInfo& info() const { return reader_->info(); }
  std::size_t size() const { return reader_->frames().size(); }
  py::bytes Packet(py::ssize_t index) {
    if (index < 0) index += py::ssize_t(size());
    if (index < 0 || std::size_t(index) >= size()) throw py::index_error("no packet " + std::to_string(index));
    SessionCall([&] { reader_->ReadPacket(std::size_t(index), packet_); });
    return py::bytes(reinterpret_cast<const char*>(packet_.data()), packet_.size());
  }
  std::vector<bool> Keyframes() const {
    std::vector<bool> out;
    for (const auto& frame : reader_->frames()) out.push_back(frame.keyframe);
    return out;
  }

 private:
  std::unique_ptr<deskcodec::tool::SessionReader> reader_;
  std::vector<std::uint8_t> packet_;
};

class SessionWriter {
 public:
  SessionWriter(const std::string& path, const SessionInfo& info)
      : writer_(SessionCall([&] { return std::make_unique<deskcodec::tool::SessionWriter>(path, info); })) {}
  void Append(const py::buffer& packet, bool keyframe) {
    if (!writer_) throw CodecError{"session", "the session is already finished"};
    const Bytes bytes(packet);
    SessionCall([&] { writer_->Append(std::span<const std::uint8_t>(bytes.data(), bytes.size()), keyframe); });
  }
  void Finish() {
    if (!writer_) return;
    SessionCall([&] { writer_->Finish(); });
    writer_.reset();
  }
  // Closes the file as it is: it reads as unfinished.
  void Abandon() { writer_.reset(); }
  std::size_t size() const { return writer_ ? writer_->FrameCount() : 0; }

 private:
  std::unique_ptr<deskcodec::tool::SessionWriter> writer_;
};

py::object FpsFraction(const SessionInfo& info) {
  return py::module_::import("fractions").attr("Fraction")(info.fps.rate, info.fps.scale);
}

SessionInfo MakeSessionInfo(int width, int height, py::object fps, bool whole_frame, bool adaptive, bool gray,
                            bool lossless, int quality, int keyframe_every) {
  SessionInfo info;
  info.width = width;
  info.height = height;
  const py::object fraction = py::module_::import("fractions").attr("Fraction")(fps).attr("limit_denominator")(1000000);
  const long long rate = fraction.attr("numerator").cast<long long>();
  const long long scale = fraction.attr("denominator").cast<long long>();
  if (rate <= 0 || rate > 0xFFFFFFFFLL) throw py::value_error("fps must be a positive number of frames a second");
  info.fps = {std::uint32_t(rate), std::uint32_t(scale)};
  info.wholeFrame = whole_frame;
  info.adaptive = adaptive;
  info.grayscale = gray;
  info.lossless = lossless;
  info.quality = quality;
  info.keyframeEvery = keyframe_every;
  return info;
}

}  // namespace

PYBIND11_MODULE(_deskcodec, m) {
  m.doc() = "deskcodec: a screen-video codec for remote desktops";
  static py::handle error_type = py::exception<CodecError>(m, "Error").release();
  py::register_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const CodecError& error) {
      py::object instance = py::reinterpret_borrow<py::object>(error_type)(error.message);
      instance.attr("status") = error.status;
      PyErr_SetObject(error_type.ptr(), instance.ptr());
    }
  });

  m.def(
      "version", [] { return std::string(deskcodec_version()); }, "The library's version, as it was built.");
  m.def(
      "max_packet_size",
      [](int width, int height, bool whole_frame) {
        return deskcodec_max_packet_size(width, height, whole_frame ? DESKCODEC_WHOLE_FRAME : 0u);
      },
      py::arg("width"), py::arg("height"), py::arg("whole_frame") = false,
      "The largest packet for a geometry (0 for one without pixels).");

  py::class_<Encoder>(m, "Encoder", "Codes frames of one stream, in order, into packets.")
      .def(py::init<int, int, int, bool, bool, bool, bool, std::optional<std::uint32_t>, bool, std::uint32_t>(),
           py::arg("width"), py::arg("height"), py::arg("quality") = 4, py::arg("lossless") = false,
           py::arg("adaptive") = false, py::arg("whole_frame") = false, py::arg("gray") = false,
           py::arg("seed") = py::none(), py::arg("mixed") = false, py::arg("stripes") = 0,
           "seed: the adaptive refresh's choice of rows, for the same packets on every run (default: the clock).\n"
           "mixed: text and UI exact, photos and video as VP9 regions.\n"
           "stripes: lossless halves coded as this many stripes (2 to 64), each on its own thread; 0 or 1 codes "
           "them whole.")
      .def("encode", &Encoder::Encode, py::arg("frame"), py::arg("keyframe") = false,
           "Codes the next frame (height x width x 4 uint8) and returns its packet as bytes; keyframe=True "
           "sends its halves as JPEG.")
      .def_property_readonly("width", [](const Encoder& e) { return e.Config().width; })
      .def_property_readonly("height", [](const Encoder& e) { return e.Config().height; })
      .def_property(
          "quality", [](const Encoder& e) { return e.Config().quality; }, &Encoder::SetQuality,
          "The level (1 to 5); a new one applies from the next frame.")
      .def_property_readonly("lossless", [](const Encoder& e) { return (e.Config().flags & DESKCODEC_LOSSLESS) != 0; })
      .def_property_readonly("mixed", [](const Encoder& e) { return (e.Config().flags & DESKCODEC_MIXED) != 0; })
      .def_property_readonly("adaptive", [](const Encoder& e) { return (e.Config().flags & DESKCODEC_ADAPTIVE) != 0; })
      .def_property_readonly("whole_frame",
                             [](const Encoder& e) { return (e.Config().flags & DESKCODEC_WHOLE_FRAME) != 0; })
      .def_property_readonly("gray", [](const Encoder& e) { return (e.Config().flags & DESKCODEC_GRAYSCALE) != 0; })
      .def_property_readonly("max_packet_size", &Encoder::MaxPacketSize);

  py::class_<Decoder>(m, "Decoder", "Turns the packets of one stream, in order, back into frames.")
      .def(py::init<int, int, bool, std::uint32_t>(), py::arg("width"), py::arg("height"),
           py::arg("whole_frame") = false, py::arg("max_pixels") = 0,
           "max_pixels: the largest frame (width * height) it is made for; 0 for the library's default, an 8K "
           "screen.")
      .def("decode", &Decoder::Decode, py::arg("packet"),
           "Decodes the next packet and returns the picture as a new height x width x 4 uint8 array.")
      .def("decode_into", &Decoder::DecodeInto, py::arg("packet"), py::arg("out"),
           "Decodes the next packet straight into `out` (any row stride, pixels 4 bytes apart). Every coded "
           "pixel is written; the top row of an odd height, which split packets do not code, and a half that "
           "fails to decode keep what `out` held, so give every packet the same array.")
      .def_property_readonly("width", [](const Decoder& d) { return d.Config().width; })
      .def_property_readonly("height", [](const Decoder& d) { return d.Config().height; })
      .def_property_readonly("whole_frame",
                             [](const Decoder& d) { return (d.Config().flags & DESKCODEC_WHOLE_FRAME) != 0; });

  py::class_<PacketInfo>(m, "PacketInfo", "A packet's layout, read without decoding it.")
      .def_readonly("kinds", &PacketInfo::kinds, "Each half's kind ('delta', 'jpeg', 'exact'), bottom half first.")
      .def_readonly("sizes", &PacketInfo::sizes, "Each half's payload bytes.")
      .def_readonly("moves", &PacketInfo::moves, "Regions an exact half copies from the previous picture.")
      .def_readonly("keyframe", &PacketInfo::keyframe, "Whether a viewer can start at this packet.")
      .def("__repr__", [](const PacketInfo& info) {
        std::string text = "PacketInfo(kinds=[";
        for (std::size_t i = 0; i < info.kinds.size(); ++i) {
          text += (i ? ", '" : "'") + info.kinds[i] + "' " + std::to_string(info.sizes[i]) + " bytes";
        }
        return text + "], keyframe=" + (info.keyframe ? "True" : "False") + ")";
      });
  m.def("inspect_packet", &InspectPacket, py::arg("packet"), py::arg("whole_frame") = false,
        "The kind and length of each half of a packet, without decoding it.");

  py::class_<SessionReader>(m, "SessionReader", "A session file's stream header and packets.")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def("__len__", &SessionReader::size)
      .def("__getitem__", &SessionReader::Packet, py::arg("index"))
      .def_property_readonly("keyframes", &SessionReader::Keyframes,
                             "For each packet, whether the index marks it as a keyframe.")
      .def_property_readonly("width", [](const SessionReader& r) { return r.info().width; })
      .def_property_readonly("height", [](const SessionReader& r) { return r.info().height; })
      .def_property_readonly("fps", [](const SessionReader& r) { return FpsFraction(r.info()); })
      .def_property_readonly("whole_frame", [](const SessionReader& r) { return r.info().wholeFrame; })
      .def_property_readonly("adaptive", [](const SessionReader& r) { return r.info().adaptive; })
      .def_property_readonly("gray", [](const SessionReader& r) { return r.info().grayscale; })
      .def_property_readonly("lossless", [](const SessionReader& r) { return r.info().lossless; })
      .def_property_readonly("quality", [](const SessionReader& r) { return r.info().quality; })
      .def_property_readonly("keyframe_every", [](const SessionReader& r) { return r.info().keyframeEvery; });

  py::class_<SessionWriter>(m, "SessionWriter", "Writes packets as a session file; finish() closes it.")
      .def(py::init([](const std::string& path, int width, int height, py::object fps, bool whole_frame, bool adaptive,
                       bool gray, bool lossless, int quality, int keyframe_every) {
             return std::make_unique<SessionWriter>(
                 path, MakeSessionInfo(width, height, std::move(fps), whole_frame, adaptive, gray, lossless, quality,
                                       keyframe_every));
           }),
           py::arg("path"), py::arg("width"), py::arg("height"), py::arg("fps") = 10, py::arg("whole_frame") = false,
           py::arg("adaptive") = false, py::arg("gray") = false, py::arg("lossless") = false, py::arg("quality") = 4,
           py::arg("keyframe_every") = 0)
      .def("append", &SessionWriter::Append, py::arg("packet"), py::arg("keyframe") = false)
      .def("finish", &SessionWriter::Finish,
           "Writes the index and the header's sizes; without it the file reads "
           "as unfinished.")
      .def("__len__", &SessionWriter::size)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](SessionWriter& writer, py::object type, py::object, py::object) {
        // A block that raised leaves the file unfinished, as a killed recording would.
        if (type.is_none()) {
          writer.Finish();
        } else {
          writer.Abandon();
        }
      });
}
