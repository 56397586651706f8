// Video for Windows definitions the codec module speaks.
//
// On Windows these come from the toolchain's own headers. Elsewhere we define
// the same names, values and structure layouts so that the driver code reads
// the same on every build.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>
#include <vfw.h>
// The 16-bit pointer qualifiers are empty macros that would swallow any
// identifier of the same name.
#undef far
#undef near
#else
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using BOOL = int;
using DWORD_PTR = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPVOID = void*;
using LPDWORD = DWORD*;
using HDRVR = struct HDRVR__*;
using WCHAR = char16_t;  // 16-bit, as in the Windows structures

#define WINAPI

// Natural alignment already gives the 40-byte layout: 4 + 4 + 4 + 2 + 2 bytes, then six 4-byte
// fields. Adding, reordering or widening a field breaks the match with the Windows structure. By
// Windows convention a positive biHeight means that the rows run bottom to top.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

// bmiColors is the head of a variable-length table, so sizeof counts one entry (44 bytes) although
// a header without colours takes 40.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// Output comes before input here, while ICDECOMPRESS has input first, so positional initialisers
// cannot be copied from one to the other. lpckid and lpdwFlags are pointers because the driver
// hands results back through them.
struct ICCOMPRESS {
  DWORD dwFlags;
  LPBITMAPINFOHEADER lpbiOutput;
  LPVOID lpOutput;
  LPBITMAPINFOHEADER lpbiInput;
  LPVOID lpInput;
  LPDWORD lpckid;
  LPDWORD lpdwFlags;
  LONG lFrameNum;
  DWORD dwFrameSize;
  DWORD dwQuality;
  LPBITMAPINFOHEADER lpbiPrev;
  LPVOID lpPrev;
};

struct ICDECOMPRESS {
  DWORD dwFlags;
  LPBITMAPINFOHEADER lpbiInput;
  LPVOID lpInput;
  LPBITMAPINFOHEADER lpbiOutput;
  LPVOID lpOutput;
  DWORD ckid;
};

// What the driver manager passes with DRV_OPEN, and what ICM_GETINFO fills.
struct ICOPEN {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwVersion;
  DWORD dwFlags;
  // Pointer-wide, so on a 64-bit build it sits at offset 24: the five DWORDs before it take 20
  // bytes and 4 bytes of padding follow them.
  LRESULT dwError;
  LPVOID pV1Reserved;
  LPVOID pV2Reserved;
  DWORD dnDevNode;
};

struct ICINFO {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  // The lengths count 16-bit units and include the terminator, so szName holds at most 15
  // characters. Outside Windows, fill these from u"" literals, since L"" literals have another
  // type there.
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
};

constexpr DWORD BI_RGB = 0;

// The characters are packed low byte first: 0x76 is 'v', 0x69 'i', 0x64 'd' and 0x63 'c'.
constexpr DWORD ICTYPE_VIDEO = 0x63646976;  // 'vidc'
constexpr DWORD ICVERSION = 0x0104;
constexpr DWORD ICMODE_COMPRESS = 1;
constexpr DWORD ICMODE_DECOMPRESS = 2;
constexpr DWORD ICMODE_QUERY = 4;

constexpr UINT DRV_LOAD = 0x0001;
constexpr UINT DRV_ENABLE = 0x0002;
constexpr UINT DRV_OPEN = 0x0003;
constexpr UINT DRV_CLOSE = 0x0004;
constexpr UINT DRV_DISABLE = 0x0005;
constexpr UINT DRV_FREE = 0x0006;
constexpr UINT DRV_CONFIGURE = 0x0007;
constexpr UINT DRV_QUERYCONFIGURE = 0x0008;
constexpr UINT DRV_USER = 0x4000;

// Compression messages count from DRV_USER and state or information messages from 0x1000 above it,
// so the two ranges stay apart: ICM_COMPRESS is 0x4008 and ICM_GETINFO is 0x5002.
constexpr UINT ICM_USER = DRV_USER;
constexpr UINT ICM_RESERVED = DRV_USER + 0x1000;
constexpr UINT ICM_GETSTATE = ICM_RESERVED + 0;
constexpr UINT ICM_SETSTATE = ICM_RESERVED + 1;
constexpr UINT ICM_GETINFO = ICM_RESERVED + 2;
constexpr UINT ICM_CONFIGURE = ICM_RESERVED + 10;
constexpr UINT ICM_ABOUT = ICM_RESERVED + 11;
constexpr UINT ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;
constexpr UINT ICM_GETQUALITY = ICM_RESERVED + 31;
constexpr UINT ICM_SETQUALITY = ICM_RESERVED + 32;
constexpr UINT ICM_COMPRESS_FRAMES_INFO = ICM_USER + 70;
constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;
constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;
constexpr UINT ICM_COMPRESS = ICM_USER + 8;
constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
constexpr UINT ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;
constexpr UINT ICM_DECOMPRESS_QUERY = ICM_USER + 11;
constexpr UINT ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
constexpr UINT ICM_DECOMPRESS = ICM_USER + 13;
constexpr UINT ICM_DECOMPRESS_END = ICM_USER + 14;

// Failures are negative, and zero or a positive value is not an error. ICERR_OK is 0, so a result
// used as a boolean reads the wrong way round.
constexpr LRESULT ICERR_OK = 0;
constexpr LRESULT ICERR_DONTDRAW = 1;
constexpr LRESULT ICERR_NEWPALETTE = 2;
constexpr LRESULT ICERR_GOTOKEYFRAME = 3;
constexpr LRESULT ICERR_STOPDRAWING = 4;
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;
constexpr LRESULT ICERR_INTERNAL = -4;
constexpr LRESULT ICERR_BADFLAGS = -5;
constexpr LRESULT ICERR_BADPARAM = -6;
constexpr LRESULT ICERR_BADSIZE = -7;
constexpr LRESULT ICERR_BADHANDLE = -8;
constexpr LRESULT ICERR_CANTUPDATE = -9;
constexpr LRESULT ICERR_ABORT = -10;
constexpr LRESULT ICERR_ERROR = -100;
constexpr LRESULT ICERR_BADBITDEPTH = -200;
constexpr LRESULT ICERR_BADIMAGESIZE = -201;

constexpr DWORD VIDCF_QUALITY = 0x0001;
constexpr DWORD VIDCF_TEMPORAL = 0x0004;
constexpr DWORD VIDCF_FASTTEMPORALC = 0x0020;
constexpr DWORD VIDCF_FASTTEMPORALD = 0x0080;

// A keyframe is requested with this bit in ICCOMPRESS::dwFlags but reported through lpdwFlags as
// AVIIF_KEYFRAME, which has another value (0x10), so one cannot be passed on as the other.
constexpr DWORD ICCOMPRESS_KEYFRAME = 0x00000001;
constexpr DWORD ICDECOMPRESS_HURRYUP = 0x80000000u;
constexpr DWORD ICDECOMPRESS_UPDATE = 0x40000000u;
constexpr DWORD ICDECOMPRESS_PREROLL = 0x20000000u;
constexpr DWORD ICDECOMPRESS_NULLFRAME = 0x10000000u;
constexpr DWORD ICDECOMPRESS_NOTKEYFRAME = 0x08000000u;
constexpr DWORD AVIIF_KEYFRAME = 0x00000010;

constexpr DWORD ICQUALITY_LOW = 0;
constexpr DWORD ICQUALITY_HIGH = 10000;
// Lies outside the 0 to 10000 scale and must be tested for before clamping: as an unsigned number
// it would clamp to ICQUALITY_HIGH.
constexpr DWORD ICQUALITY_DEFAULT = 0xFFFFFFFFu;

#endif  // _WIN32
