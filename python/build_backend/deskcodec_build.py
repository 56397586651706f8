"""The build backend for `pip install .`: CMake builds the module target
alone, out of the source tree, with the interpreter that runs the build, and
the wheel is zipped here. Nothing is downloaded.

Settings (pip's --config-settings): build-dir=PATH keeps the CMake build there
for the next install, jobs=N limits the parallel compiles."""

import base64
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
NAME = "deskcodec"


def _version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(deskcodec VERSION ([0-9.]+)", text).group(1)


def _wheel_tag():
    version = f"{sys.version_info.major}{sys.version_info.minor}"
    interpreter = ("cp" if sys.implementation.name == "cpython" else sys.implementation.name) + version
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {_version()}\n"
        "Summary: A screen-video codec for remote desktops\n"
        "Requires-Python: >=3.8\n"
        "Requires-Dist: numpy\n"
    )


def _wheel_file():
    return f"Wheel-Version: 1.0\nGenerator: deskcodec_build\nRoot-Is-Purelib: false\nTag: {_wheel_tag()}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = pathlib.Path(metadata_directory) / _dist_info()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "METADATA").write_text(_metadata())
    (folder / "WHEEL").write_text(_wheel_file())
    return folder.name


def _cores():
    """The cores this process may run on (fewer than the machine's when pinned)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 2


def _build_module(config_settings):
    settings = config_settings or {}
    kept = settings.get("build-dir")
    build = pathlib.Path(kept).resolve() if kept else pathlib.Path(tempfile.mkdtemp(prefix="deskcodec-wheel-"))
    jobs = str(settings.get("jobs") or _cores())
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
        f"-DPython_EXECUTABLE={sys.executable}", "-DDESKCODEC_PYTHON=ON", "-DDESKCODEC_PYTHON_REQUIRED=ON",
        "-DDESKCODEC_TESTS=OFF", "-DDESKCODEC_BENCH=OFF", "-DDESKCODEC_TOOLS=OFF", "-DDESKCODEC_GSTREAMER=OFF",
    ]
    # CMake's output goes to stderr, where pip shows it with -v.
    subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", str(build), "--target", "deskcodec_python", "-j", jobs],
                   check=True, stdout=sys.stderr)
    module = build / "python" / NAME
    if not any(module.glob("_deskcodec*")):
        raise RuntimeError(f"the build made no module in {module} (are pybind11-dev and python3-dev installed?)")
    return build, module, not kept


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    build, module, temporary = _build_module(config_settings)
    try:
        files = {f"{NAME}/__init__.py": (ROOT / "python" / NAME / "__init__.py").read_bytes()}
        for path in module.glob("_deskcodec*"):
            files[f"{NAME}/{path.name}"] = path.read_bytes()
        info = _dist_info()
        files[f"{info}/METADATA"] = _metadata().encode()
        files[f"{info}/WHEEL"] = _wheel_file().encode()
        files[f"{info}/top_level.txt"] = f"{NAME}\n".encode()
        record = [_record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
        files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
        wheel_name = f"{NAME}-{_version()}-{_wheel_tag()}.whl"
        with zipfile.ZipFile(pathlib.Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
            for name, data in files.items():
                entry = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                entry.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
                wheel.writestr(entry, data, zipfile.ZIP_DEFLATED)
        return wheel_name
    finally:
        if temporary:
            shutil.rmtree(build, ignore_errors=True)


def build_sdist(sdist_directory, config_settings=None):
    """The source tree as it is, without builds and version control."""
    base = f"{NAME}-{_version()}"
    skipped = {".git", "__pycache__", "node_modules"}

    def keep(info):
        parts = pathlib.PurePosixPath(info.name).parts[1:]
        if any(part in skipped or part.startswith("build") for part in parts[:1]) or \
           any(part in skipped for part in parts):
            return None
        return info

    name = f"{base}.tar.gz"
    with tarfile.open(pathlib.Path(sdist_directory) / name, "w:gz") as archive:
        archive.add(ROOT, arcname=base, filter=keep)
    return name
