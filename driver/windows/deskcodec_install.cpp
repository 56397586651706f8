// Registers deskcodec.dll as the system's video codec for FOURCC DSKC, or
// removes it again. Registration is the Drivers32 entry vidc.DSKC, written
// by the driver manager's own ICInstall; it needs the rights to write the
// machine's registry (an administrator on Windows).
//
//   deskcodec-install install [path\to\deskcodec.dll]   (default: beside this program)
//   deskcodec-install uninstall
//   deskcodec-install status
#include <windows.h>
#include <mmsystem.h>
#include <vfw.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const DWORD kHandler = mmioFOURCC('D', 'S', 'K', 'C');
const char kDescription[] = "deskcodec screen video codec";

std::string BesideThisProgram(const char* name) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return name;
  std::string folder(path, length);
  const std::size_t slash = folder.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : folder.substr(0, slash + 1)) + name;
}

std::string FullPath(const std::string& path) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return (length == 0 || length >= MAX_PATH) ? path : std::string(full, length);
}

// The codec the driver manager finds for DSKC now, if any: its name.
bool DescribeInstalled(std::string* name) {
  HIC codec = ICOpen(ICTYPE_VIDEO, kHandler, ICMODE_QUERY);
  if (codec == nullptr) return false;
  ICINFO info{};
  info.dwSize = sizeof info;
  const bool described = ICGetInfo(codec, &info, sizeof info) != 0;
  ICClose(codec);
  char text[64] = "";
  if (described) WideCharToMultiByte(CP_UTF8, 0, info.szDescription, -1, text, sizeof text, nullptr, nullptr);
  *name = described ? text : "(a codec that gives no information)";
  return true;
}

int Install(const std::string& given) {
  const std::string module = FullPath(given);
  // Refuse a file the driver manager could not use, before registering it.
  HMODULE library = LoadLibraryA(module.c_str());
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", module.c_str(), GetLastError());
    return 1;
  }
  const bool hasEntry = GetProcAddress(library, "DriverProc") != nullptr;
  FreeLibrary(library);
  if (!hasEntry) {
    std::fprintf(stderr, "%s has no DriverProc export: not a codec module\n", module.c_str());
    return 1;
  }
  if (!ICInstall(ICTYPE_VIDEO, kHandler, reinterpret_cast<LPARAM>(module.c_str()), const_cast<char*>(kDescription),
                 ICINSTALL_DRIVER)) {
    std::fprintf(stderr, "ICInstall could not register %s (are you an administrator?)\n", module.c_str());
    return 1;
  }
  std::string name;
  if (!DescribeInstalled(&name)) {
    std::fprintf(stderr, "registered %s as vidc.DSKC, but the driver manager cannot open it\n", module.c_str());
    return 1;
  }
  std::printf("installed %s as vidc.DSKC: %s\n", module.c_str(), name.c_str());
  return 0;
}

int Uninstall() {
  if (!ICRemove(ICTYPE_VIDEO, kHandler, 0)) {
    std::fprintf(stderr, "no codec was registered as vidc.DSKC\n");
    return 1;
  }
  std::printf("removed vidc.DSKC\n");
  return 0;
}

int Status() {
  std::string name;
  if (!DescribeInstalled(&name)) {
    std::printf("no codec for DSKC is installed\n");
    return 1;
  }
  std::printf("DSKC: %s\n", name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "install" && argc <= 3) return Install(argc == 3 ? argv[2] : BesideThisProgram("deskcodec.dll"));
  if (command == "uninstall" && argc == 2) return Uninstall();
  if (command == "status" && argc == 2) return Status();
  std::fprintf(stderr,
               "usage: deskcodec-install install [path\\to\\deskcodec.dll]\n"
               "       deskcodec-install uninstall\n"
               "       deskcodec-install status\n");
  return 2;
}
