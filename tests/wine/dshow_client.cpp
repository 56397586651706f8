// A DirectShow application's use of a deskcodec session: the system's AVI
// Decompressor, around the installed codec, feeds a sample grabber and a null
// renderer, and every frame the graph delivers is kept.
//
// First the graph is asked to build the whole chain from the file itself
// (file source, AVI splitter, decompressor). A splitter that cannot carry a
// FOURCC it does not know (wine's, built on GStreamer, gives such a stream no
// media type) leaves that to this program: it reads the packets with
// avifil32 and delivers them, with their keyframe marks, to the AVI
// Decompressor's input pin as a splitter would.
//
//   dshow_client play <session.avi> <frames-out>
//       frames as 32-bit bottom-up words, in the order the graph delivered them
#include <windows.h>
#include <dshow.h>
#include <mmsystem.h>
#include <qedit.h>
#include <vfw.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "codec_session.h"

extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace {

using namespace deskcodec::interop;

// Owns one COM reference and gives it up at the end of its scope, so the early returns in the
// functions below need no clean-up of their own.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (pointer_) pointer_->Release();
  }
  // A copy would hold the same pointer without a reference of its own, and the two destructors
  // would release it twice.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // Hands out the bare slot without releasing what it holds, so fill it while it is empty; a
  // second fill would lose the first reference.
  T** out() { return &pointer_; }
  // The same slot in the shape that CoCreateInstance and QueryInterface take.
  void** out_void() { return reinterpret_cast<void**>(&pointer_); }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }

 private:
  T* pointer_ = nullptr;
};

// Keeps a copy of every sample's bytes; the graph's streaming thread calls it.
class FrameCollector : public ISampleGrabberCB {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
      *object = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The collector is a local variable of the Play functions, so the counts are fixed numbers and
  // no Release ever deletes it. QueryInterface can therefore hand out the object without counting.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // A sample whose pointer cannot be had is skipped, and S_OK still lets the stream go on.
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (sample->GetPointer(&data) != S_OK) return S_OK;
    const LONG length = sample->GetActualDataLength();
    // The buffer belongs to the sample and may be reused after this call, so the bytes are copied.
    // The copy is made before the lock is taken, which leaves just the push under it.
    std::vector<std::uint8_t> bytes(data, data + length);
    EnterCriticalSection(&lock_);
    samples_.push_back(std::move(bytes));
    LeaveCriticalSection(&lock_);
    return S_OK;
  }
  // Not the callback in use: MakeGraph passes 0 to SetCallback, which selects SampleCB.
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }

  FrameCollector() { InitializeCriticalSection(&lock_); }
  virtual ~FrameCollector() { DeleteCriticalSection(&lock_); }
  FrameCollector(const FrameCollector&) = delete;
  FrameCollector& operator=(const FrameCollector&) = delete;

  // Moves the samples out under the lock instead of copying them, so the collector is left empty
  // and a second call returns nothing new.
  std::vector<std::vector<std::uint8_t>> Take() {
    EnterCriticalSection(&lock_);
    std::vector<std::vector<std::uint8_t>> taken = std::move(samples_);
    LeaveCriticalSection(&lock_);
    return taken;
  }

 private:
  CRITICAL_SECTION lock_;
  std::vector<std::vector<std::uint8_t>> samples_;
};

// Prints the number in hex whatever it stands for. Callers also pass packet indexes, event codes
// and byte counts, so packet 26 reads as 0x0000001a. Text beyond the buffer is cut off.
std::string Describe(const char* what, HRESULT result) {
  char text[160];
  std::snprintf(text, sizeof text, "%s (0x%08lx)", what, static_cast<unsigned long>(result));
  return text;
}

// Returns the first pin of the wanted direction, connected or not, or null when there is none. The
// caller owns the reference and must release it.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  Com<IEnumPins> pins;
  if (filter->EnumPins(pins.out()) != S_OK) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    // Returning here keeps the reference that Next gave and passes it on to the caller; pins that
    // do not match give theirs back below.
    if (pin->QueryDirection(&direction) == S_OK && direction == wanted) return pin;
    pin->Release();
  }
  return nullptr;
}

// Lists one pin, once.
class OnePin : public IEnumPins {
 public:
  // Starts with a count of one, which belongs to whoever receives the new enumerator. The pin
  // itself is not counted here, so it must outlive the enumerator.
  explicit OnePin(IPin* pin) : pin_(pin) {}
  OnePin(const OnePin&) = delete;
  OnePin& operator=(const OnePin&) = delete;
  virtual ~OnePin() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IEnumPins) {
      *object = static_cast<IEnumPins*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return ULONG(left);
  }
  // S_OK means the full number asked for was given. Next(1) returns the pin and S_OK, then nothing
  // and S_FALSE; a first Next(3) returns one pin and S_FALSE.
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
    ULONG given = 0;
    if (count > 0 && !done_) {
      pins[0] = pin_;
      // This reference is the caller's, who releases it as FindPin does.
      pin_->AddRef();
      done_ = true;
      given = 1;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  // Follows the same rule as Next: a first Skip(2) passes the one pin and returns S_FALSE, since
  // just one of the two could be skipped.
  STDMETHODIMP Skip(ULONG count) override {
    if (count > 0 && !done_) {
      done_ = true;
      return count == 1 ? S_OK : S_FALSE;
    }
    return count == 0 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    done_ = false;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPins** copy) override {
    // The copy has its own count of one and takes over the position, so a clone of a used-up
    // enumerator is used up too.
    auto* clone = new OnePin(pin_);
    clone->done_ = done_;
    *copy = clone;
    return S_OK;
  }

 private:
  IPin* pin_;
  bool done_ = false;
  LONG references_ = 1;
};

// The output pin of a stand-in splitter, and its filter: it offers one media
// type and otherwise only answers what a connected input pin and the graph
// ask of it. It lives on the stack of Play, so reference counts are not kept.
class PacketPin : public IPin, public IBaseFilter {
 public:
  // The type is copied but its pbFormat pointer is not followed, so the VideoType that owns the
  // format bytes must outlive this pin.
  explicit PacketPin(const AM_MEDIA_TYPE& type) : type_(type) {}
  PacketPin(const PacketPin&) = delete;
  PacketPin& operator=(const PacketPin&) = delete;
  virtual ~PacketPin() = default;

  // The object has two COM bases, each with its own IUnknown. IUnknown is answered from the IPin
  // side whichever base is asked, because COM compares objects by that pointer.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IPin) {
      *object = static_cast<IPin*>(this);
    } else if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist) {
      *object = static_cast<IBaseFilter*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // IPin
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP Disconnect() override {
    peer_ = nullptr;
    return S_OK;
  }
  // A caller that gets the peer also gets a reference to it; without a connection the answer is
  // null and VFW_E_NOT_CONNECTED.
  STDMETHODIMP ConnectedTo(IPin** pin) override {
    *pin = peer_;
    if (peer_) peer_->AddRef();
    return peer_ ? S_OK : VFW_E_NOT_CONNECTED;
  }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
    // By COM rules the caller releases this pointer. That is harmless here, since Release just
    // returns a fixed number.
    info->pFilter = static_cast<IBaseFilter*>(this);
    info->dir = PINDIR_OUTPUT;
    std::wcscpy(info->achName, L"Stream 00");
    return S_OK;
  }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
    *direction = PINDIR_OUTPUT;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_FALSE; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IBaseFilter, for whoever follows the pin to its filter; the filter is
  // not in the graph, and Play drives it.
  STDMETHODIMP GetClassID(CLSID* id) override {
    *id = GUID_NULL;
    return S_OK;
  }
  STDMETHODIMP Stop() override { return S_OK; }
  STDMETHODIMP Pause() override { return S_OK; }
  STDMETHODIMP Run(REFERENCE_TIME) override { return S_OK; }
  // Run, Pause and Stop record nothing, so the state reported is running at any time.
  STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
    *state = State_Running;
    return S_OK;
  }
  STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
    *clock = nullptr;
    return S_OK;
  }
  STDMETHODIMP EnumPins(IEnumPins** pins) override {
    *pins = new OnePin(static_cast<IPin*>(this));
    return S_OK;
  }
  STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
    std::wcscpy(info->achName, L"session packets");
    info->pGraph = nullptr;
    return S_OK;
  }
  STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // Calls the input pin directly instead of going through the graph, because this filter is not a
  // member of it. The peer is recorded after the input has accepted, so ConnectedTo reports no
  // connection during the handshake itself.
  HRESULT ConnectTo(IPin* input) {
    const HRESULT result = input->ReceiveConnection(static_cast<IPin*>(this), &type_);
    if (result == S_OK) peer_ = input;
    return result;
  }

 private:
  AM_MEDIA_TYPE type_;
  IPin* peer_ = nullptr;
};

// A session's video stream as avifil32 reads it: format, packets, keyframes.
struct SessionStream {
  std::vector<std::uint8_t> format;  // the stream's BITMAPINFOHEADER and the codec's bytes
  std::vector<std::vector<std::uint8_t>> packets;
  // Parallel to packets: entry i tells whether packet i is a keyframe.
  std::vector<bool> keyframes;
  // Frames per second are rate / scale, so the defaults mean 10.
  LONG rate = 10;
  LONG scale = 1;
};

std::string ReadSession(const std::string& path, SessionStream* stream) {
  AVIFileInit();
  PAVISTREAM video = nullptr;
  std::string failure;
  HRESULT result = AVIStreamOpenFromFileA(&video, path.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr);
  if (result != S_OK) failure = Describe("AVIStreamOpenFromFile", result);
  if (failure.empty()) {
    AVISTREAMINFOA info{};
    AVIStreamInfoA(video, &info, sizeof info);
    stream->rate = LONG(info.dwRate);
    // A zero scale becomes 1 here; a zero rate is kept and replaced where it is divided by.
    stream->scale = LONG(info.dwScale ? info.dwScale : 1);
    LONG formatBytes = 0;
    // With a null buffer the call reports just the size of the format, which the second call then
    // fills.
    AVIStreamReadFormat(video, 0, nullptr, &formatBytes);
    stream->format.resize(std::size_t(formatBytes));
    // TypeOf reads these bytes as a BITMAPINFOHEADER, so anything shorter is turned down here.
    if (formatBytes < LONG(sizeof(BITMAPINFOHEADER)) ||
        AVIStreamReadFormat(video, 0, stream->format.data(), &formatBytes) != S_OK)
      failure = "the session's stream format cannot be read";
  }
  // After a failure the stream may be null, so it is not asked for its range, and the equal bounds
  // leave the loop with nothing to do.
  const LONG first = failure.empty() ? AVIStreamStart(video) : 0;
  const LONG end = failure.empty() ? AVIStreamEnd(video) : 0;
  for (LONG i = first; failure.empty() && i < end; ++i) {
    LONG bytes = 0;
    // Asks for the size of this packet first, so that the vector fits it exactly.
    AVIStreamRead(video, i, 1, nullptr, 0, &bytes, nullptr);
    std::vector<std::uint8_t> packet(static_cast<std::size_t>(bytes));
    if (AVIStreamRead(video, i, 1, packet.data(), bytes, &bytes, nullptr) != S_OK) {
      failure = Describe("AVIStreamRead at packet", i);
      break;
    }
    stream->packets.push_back(std::move(packet));
    stream->keyframes.push_back(AVIStreamIsKeyFrame(video, i));
  }
  // The stream has to be released before AVIFileExit closes the library.
  if (video) AVIStreamRelease(video);
  AVIFileExit();
  return failure;
}

// The media type a splitter gives a stream of this format.
struct VideoType {
  // pbFormat points into the vector below. Moving a VideoType keeps that buffer and the pointer
  // good; a copy's pointer would still lead to the original's bytes.
  AM_MEDIA_TYPE type{};
  std::vector<std::uint8_t> format;
};

VideoType TypeOf(const SessionStream& stream) {
  VideoType video;
  const auto* bitmap = reinterpret_cast<const BITMAPINFOHEADER*>(stream.format.data());
  // The codec's own bytes must follow the bitmap header directly, so the size is counted from the
  // offset of bmiHeader: 48 + 44 = 92 bytes for a 40-byte header with 4 extra bytes. Zero fill
  // leaves the rectangles and bit rates unset.
  video.format.assign(offsetof(VIDEOINFOHEADER, bmiHeader) + stream.format.size(), 0);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(video.format.data());
  // Frame time in units of 100 ns: rate 10 and scale 1 give 1000000, and 30000 over 1001 gives
  // 333666, rounded down. The cast makes the product 64 bits wide.
  info->AvgTimePerFrame = REFERENCE_TIME(10000000) * stream.scale / (stream.rate ? stream.rate : 1);
  std::memcpy(&info->bmiHeader, stream.format.data(), stream.format.size());
  video.type.majortype = MEDIATYPE_Video;
  video.type.subtype = MEDIASUBTYPE_RGB32;  // replaced by the FOURCC's own subtype below
  // A FOURCC subtype is the code itself in Data1, followed by a tail that is the same for all such
  // subtypes.
  video.type.subtype.Data1 = bitmap->biCompression;
  video.type.subtype.Data2 = 0x0000;
  video.type.subtype.Data3 = 0x0010;
  const BYTE tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(video.type.subtype.Data4, tail, sizeof tail);
  // Packets differ in size, and a delta needs the frames before it; these two flags say so.
  video.type.bFixedSizeSamples = FALSE;
  video.type.bTemporalCompression = TRUE;
  video.type.formattype = FORMAT_VideoInfo;
  video.type.cbFormat = ULONG(video.format.size());
  video.type.pbFormat = video.format.data();
  return video;
}

// What the graph runs: the decompressor, the grabber asking for 32-bit
// frames, and a sink that renders nothing.
struct Graph {
  // Members are destroyed in reverse order, so the builder, declared first, is released last.
  Com<IGraphBuilder> builder;
  Com<IBaseFilter> grabberFilter;
  Com<ISampleGrabber> grabber;
  Com<IBaseFilter> sink;
};

std::string MakeGraph(Graph* graph, FrameCollector* collector) {
  HRESULT result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    graph->builder.out_void());
  if (result != S_OK) return Describe("creating the filter graph", result);
  result = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            graph->grabberFilter.out_void());
  if (result != S_OK) return Describe("creating the sample grabber", result);
  // A second interface of the same filter: this one configures the grabber, while grabberFilter
  // places it in the graph.
  graph->grabberFilter->QueryInterface(IID_ISampleGrabber, graph->grabber.out_void());
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = MEDIATYPE_Video;
  wanted.subtype = MEDIASUBTYPE_RGB32;
  // Fixes the grabber's input at 32-bit RGB, so whatever is connected upstream has to deliver
  // decoded frames. It must be set before the pins are connected.
  graph->grabber->SetMediaType(&wanted);
  graph->grabber->SetBufferSamples(FALSE);
  graph->grabber->SetCallback(collector, 0);
  graph->builder->AddFilter(graph->grabberFilter.get(), L"grabber");
  result = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            graph->sink.out_void());
  if (result != S_OK) return Describe("creating the null renderer", result);
  graph->builder->AddFilter(graph->sink.get(), L"sink");
  return "";
}

// Connects `from` (an output pin) to the grabber and the grabber to the sink.
std::string ConnectToGrabber(Graph& graph, IPin* from) {
  IPin* grabberIn = FindPin(graph.grabberFilter.get(), PINDIR_INPUT);
  IPin* grabberOut = FindPin(graph.grabberFilter.get(), PINDIR_OUTPUT);
  IPin* sinkIn = FindPin(graph.sink.get(), PINDIR_INPUT);
  std::string failure;
  HRESULT result = S_OK;
  if (!from || !grabberIn || !grabberOut || !sinkIn) failure = "a filter lacks a pin";
  // Connect may insert filters between the two pins, which is how a file source can reach the
  // grabber through a splitter and a decompressor.
  if (failure.empty() && (result = graph.builder->Connect(from, grabberIn)) != S_OK)
    failure = Describe("connecting to the grabber as 32-bit frames", result);
  if (failure.empty() && (result = graph.builder->Connect(grabberOut, sinkIn)) != S_OK)
    failure = Describe("connecting the grabber to the sink", result);
  for (IPin* pin : {grabberIn, grabberOut, sinkIn})
    if (pin) pin->Release();
  return failure;
}

// Runs the graph with no clock (as fast as it goes); `feed`, when given,
// delivers the packets meanwhile on this thread.
template <typename Feed>
std::string RunGraph(Graph& graph, Feed feed) {
  Com<IMediaFilter> timing;
  graph.builder->QueryInterface(IID_IMediaFilter, timing.out_void());
  // Without a clock no sample waits for its presentation time. This is done before Run, while the
  // graph is stopped.
  timing->SetSyncSource(nullptr);
  Com<IMediaControl> control;
  Com<IMediaEvent> events;
  graph.builder->QueryInterface(IID_IMediaControl, control.out_void());
  graph.builder->QueryInterface(IID_IMediaEvent, events.out_void());
  HRESULT result = control->Run();
  // Run may return S_FALSE while filters are still changing state, so just real failure codes end
  // the attempt.
  if (FAILED(result)) return Describe("running the graph", result);
  // Packets are delivered after Run, when the filters accept samples. If feeding fails the wait is
  // skipped, because the end of the stream may never have been signalled.
  std::string failure = feed();
  long code = 0;
  if (failure.empty()) {
    // Waits at most 120000 ms, so a stalled graph ends as a failure and not as a hang.
    result = events->WaitForCompletion(120000, &code);
    if (result != S_OK) failure = Describe("waiting for the end of the stream", result);
    else if (code != EC_COMPLETE) failure = Describe("the graph stopped with event", code);
  }
  control->Stop();
  return failure;
}

std::string DeliverPackets(IPin* input, const SessionStream& stream) {
  Com<IMemInputPin> memory;
  if (input->QueryInterface(IID_IMemInputPin, memory.out_void()) != S_OK) return "the decompressor takes no samples";
  Com<IMemAllocator> allocator;
  // The input pin's own allocator is preferred; a standard memory allocator stands in when it
  // offers none.
  HRESULT result = memory->GetAllocator(allocator.out());
  if (result != S_OK) {
    result = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              allocator.out_void());
    if (result != S_OK) return Describe("creating a sample allocator", result);
  }
  // Starts at 1 so that the buffer size is never zero, even for a stream with no packets or with
  // empty ones.
  std::size_t largest = 1;
  for (const auto& packet : stream.packets) largest = std::max(largest, packet.size());
  // Two buffers, each as large as the largest packet, with no special alignment or prefix.
  ALLOCATOR_PROPERTIES wanted{2, LONG(largest), 1, 0}, got{};
  if ((result = allocator->SetProperties(&wanted, &got)) != S_OK) return Describe("SetProperties", result);
  if ((result = memory->NotifyAllocator(allocator.get(), FALSE)) != S_OK) return Describe("NotifyAllocator", result);
  // The allocator gives out no buffers until it is committed.
  if ((result = allocator->Commit()) != S_OK) return Describe("committing the allocator", result);
  const REFERENCE_TIME frameTime = REFERENCE_TIME(10000000) * stream.scale / (stream.rate ? stream.rate : 1);
  std::string failure;
  for (std::size_t i = 0; failure.empty() && i < stream.packets.size(); ++i) {
    IMediaSample* sample = nullptr;
    // Blocks while both buffers are in use, which holds this loop to the decompressor's pace.
    if ((result = allocator->GetBuffer(&sample, nullptr, nullptr, 0)) != S_OK) {
      failure = Describe("GetBuffer", result);
      break;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, stream.packets[i].data(), stream.packets[i].size());
    // The buffer is sized for the largest packet, so the sample must carry the true length of this
    // one.
    sample->SetActualDataLength(LONG(stream.packets[i].size()));
    sample->SetSyncPoint(stream.keyframes[i] ? TRUE : FALSE);
    // Times follow from the index: at 10 frames per second packet 3 runs from 3000000 to 4000000.
    REFERENCE_TIME start = frameTime * REFERENCE_TIME(i), stop = start + frameTime;
    sample->SetTime(&start, &stop);
    if ((result = memory->Receive(sample)) != S_OK) failure = Describe("the decompressor refused packet", LONG(i));
    sample->Release();
  }
  // Sent even after a refused packet. On success it is what lets the sink report completion, which
  // RunGraph waits for.
  input->EndOfStream();
  allocator->Decommit();
  return failure;
}

std::string KeepFrames(Graph& graph, FrameCollector& collector, FrameSet* frames, const char* route) {
  AM_MEDIA_TYPE connected{};
  // The grabber returns a copy of the media type, whose format block must be freed here on either
  // path.
  HRESULT result = graph.grabber->GetConnectedMediaType(&connected);
  if (result != S_OK) return Describe("GetConnectedMediaType", result);
  if (connected.formattype != FORMAT_VideoInfo || connected.cbFormat < sizeof(VIDEOINFOHEADER)) {
    CoTaskMemFree(connected.pbFormat);
    return "the grabber was connected without a video format";
  }
  // The header is copied out because the block that holds it is freed on the next line.
  const BITMAPINFOHEADER header = reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader;
  CoTaskMemFree(connected.pbFormat);
  if (connected.pUnk) connected.pUnk->Release();
  frames->width = header.biWidth;
  frames->height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  // 32-bit rows need no padding, so a 4x2 frame takes 32 bytes. A shorter sample fails the run;
  // bytes past the frame are ignored.
  const std::size_t frameBytes = std::size_t(frames->width) * frames->height * 4;
  for (const std::vector<std::uint8_t>& sample : collector.Take()) {
    if (sample.size() < frameBytes) return Describe("a sample shorter than a frame, bytes", LONG(sample.size()));
    std::vector<std::uint32_t> words(std::size_t(frames->width) * frames->height);
    for (std::int32_t row = 0; row < frames->height; ++row) {
      // A negative height is a top-down frame: its first row is our last.
      const std::int32_t from = header.biHeight < 0 ? frames->height - 1 - row : row;
      // For a top-down frame of height 3, rows 0, 1 and 2 are filled from sample rows 2, 1 and 0.
      std::memcpy(&words[std::size_t(row) * frames->width], &sample[std::size_t(from) * frames->width * 4],
                  std::size_t(frames->width) * 4);
    }
    frames->frames.push_back(std::move(words));
  }
  std::printf("the filter graph (%s) delivered %zu frames of %dx%d (%s)\n", route, frames->frames.size(),
              frames->width, frames->height, header.biHeight < 0 ? "top-down" : "bottom-up");
  return "";
}

// The graph builds everything from the file.
std::string PlayThroughSplitter(const std::string& session, FrameSet* frames, bool* noSplitter) {
  FrameCollector collector;  // outlives the graph, which holds it
  Graph graph;
  std::string failure = MakeGraph(&graph, &collector);
  if (!failure.empty()) return failure;
  std::wstring widePath(session.begin(), session.end());
  Com<IBaseFilter> source;
  HRESULT result = graph.builder->AddSourceFilter(widePath.c_str(), L"session", source.out());
  if (result != S_OK) return Describe("AddSourceFilter", result);
  IPin* sourceOut = FindPin(source.get(), PINDIR_OUTPUT);
  failure = ConnectToGrabber(graph, sourceOut);
  if (sourceOut) sourceOut->Release();
  if (!failure.empty()) {
    *noSplitter = true;
    return failure;
  }
  // The file source drives the stream itself, so there is nothing to feed.
  failure = RunGraph(graph, [] { return std::string(); });
  return failure.empty() ? KeepFrames(graph, collector, frames, "file source, splitter, decompressor") : failure;
}

// The packets go straight to the AVI Decompressor.
std::string PlayThroughDecompressor(const std::string& session, FrameSet* frames) {
  SessionStream stream;
  std::string failure = ReadSession(session, &stream);
  if (!failure.empty()) return failure;
  // Must outlive the pin below, whose media type points into this format buffer.
  const VideoType video = TypeOf(stream);
  PacketPin packets(video.type);  // outlives the graph, which holds it while connected
  FrameCollector collector;
  Graph graph;
  failure = MakeGraph(&graph, &collector);
  if (!failure.empty()) return failure;
  Com<IBaseFilter> decompressor;
  HRESULT result = CoCreateInstance(CLSID_AVIDec, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    decompressor.out_void());
  if (result != S_OK) return Describe("creating the AVI Decompressor", result);
  // The filter joins the graph before its output is connected, since the builder connects pins of
  // its own filters.
  graph.builder->AddFilter(decompressor.get(), L"AVI Decompressor");
  IPin* input = FindPin(decompressor.get(), PINDIR_INPUT);
  IPin* output = FindPin(decompressor.get(), PINDIR_OUTPUT);
  if (!input || !output) failure = "the AVI Decompressor lacks a pin";
  // The input is connected first: the decompressor must know the compressed format before it can
  // offer frames on its output.
  if (failure.empty() && (result = packets.ConnectTo(input)) != S_OK)
    failure = Describe("the AVI Decompressor refused the session's stream (no codec for it?)", result);
  if (failure.empty()) failure = ConnectToGrabber(graph, output);
  if (failure.empty()) failure = RunGraph(graph, [&] { return DeliverPackets(input, stream); });
  if (failure.empty()) failure = KeepFrames(graph, collector, frames, "packets, AVI Decompressor");
  if (input) {
    input->Disconnect();
    input->Release();
  }
  if (output) output->Release();
  return failure;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when playing or writing fails and 0 when the frames are written.
int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "play") {
    std::fprintf(stderr, "usage: dshow_client play <session.avi> <frames-out>\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  FrameSet frames;
  bool noSplitter = false;
  std::string failure = PlayThroughSplitter(argv[2], &frames, &noSplitter);
  if (noSplitter) {
    std::printf("the graph found no splitter for the session (%s); feeding the decompressor directly\n",
                failure.c_str());
    // The first route stopped before KeepFrames, so `frames` is still empty, and its message gives
    // way to the result of this one.
    failure = PlayThroughDecompressor(argv[2], &frames);
  }
  // The objects of both routes were locals of the Play functions and are already released, as COM
  // requires before it is closed.
  CoUninitialize();
  if (!failure.empty()) return std::fprintf(stderr, "%s: %s\n", argv[2], failure.c_str()), 1;
  return WriteFrames(argv[3], frames) ? 0 : 1;
}
