import fractions
import shutil
import subprocess

import numpy
import pytest

import deskcodec
from conftest import SOURCE_DIR


def write_session(path, frames, **options):
    height, width = frames[0].shape[:2]
    encoder = deskcodec.Encoder(width, height, lossless=True, whole_frame=options.get("whole_frame", False))
    packets = []
    with deskcodec.SessionWriter(str(path), width, height, lossless=True, **options) as writer:
        for index, frame in enumerate(frames):
            packet = encoder.encode(frame, keyframe=index == 3)
            writer.append(packet, keyframe=index == 0 or deskcodec.inspect_packet(
                packet, whole_frame=encoder.whole_frame).keyframe)
            packets.append(packet)
        assert len(writer) == len(frames)
    return packets


@pytest.mark.parametrize("options", [dict(fps=fractions.Fraction(30000, 1001)), dict(fps=12, whole_frame=True)],
                         ids=["split", "whole-frame"])
def test_a_written_session_reads_back(tmp_path, frames, options):
    path = tmp_path / "s.avi"
    packets = write_session(path, frames, **options)
    session = deskcodec.SessionReader(str(path))
    assert (session.width, session.height) == (64, 48)
    assert session.fps == fractions.Fraction(options["fps"])
    assert session.whole_frame == options.get("whole_frame", False) and session.lossless
    assert len(session) == len(frames)
    assert [session[i] for i in range(len(session))] == packets
    assert list(session) == packets and session[-1] == packets[-1]
    assert session.keyframes == [True, False, False, True, False, False]
    for frame, shown in zip(frames, deskcodec.decode_session(str(path))):
        numpy.testing.assert_array_equal(shown[..., :3], frame[..., :3])
    with pytest.raises(IndexError):
        session[len(frames)]


def test_broken_sessions_raise_with_the_reason(tmp_path, frames):
    with pytest.raises(deskcodec.Error) as caught:
        deskcodec.SessionReader(str(tmp_path / "missing.avi"))
    assert caught.value.status == "session" and "missing.avi" in str(caught.value)

    path = tmp_path / "s.avi"
    write_session(path, frames, fps=10)
    data = path.read_bytes()
    (tmp_path / "cut.avi").write_bytes(data[: len(data) - 200])
    with pytest.raises(deskcodec.Error, match="truncated"):
        deskcodec.SessionReader(str(tmp_path / "cut.avi"))
    (tmp_path / "text.avi").write_bytes(b"not a session at all" * 10)
    with pytest.raises(deskcodec.Error):
        deskcodec.SessionReader(str(tmp_path / "text.avi"))

    # A block that raises leaves the file unfinished, as a killed recording would.
    with pytest.raises(RuntimeError):
        with deskcodec.SessionWriter(str(tmp_path / "killed.avi"), 64, 48) as writer:
            writer.append(deskcodec.Encoder(64, 48).encode(frames[0]), keyframe=True)
            raise RuntimeError("stop")
    with pytest.raises(deskcodec.Error, match="unfinished"):
        deskcodec.SessionReader(str(tmp_path / "killed.avi"))
    with pytest.raises(ValueError):
        deskcodec.SessionWriter(str(tmp_path / "bad.avi"), 64, 48, fps=0)
    with pytest.raises(deskcodec.Error):
        deskcodec.SessionWriter(str(tmp_path / "bad.avi"), 0, 48)


def test_the_tool_reads_what_the_module_writes(tmp_path, frames):
    tool = shutil.which("deskcodec") or next(
        (str(p) for p in (SOURCE_DIR / "build" / "cli" / "deskcodec", SOURCE_DIR / "build" / "tools" / "deskcodec")
         if p.exists()), None)
    if not tool:
        pytest.skip("the deskcodec tool is not built (build/cli/deskcodec) nor on PATH")
    path = tmp_path / "s.avi"
    write_session(path, frames, fps=10)
    raw = tmp_path / "out.bgra"
    subprocess.run([tool, "decode", str(path), "-o", str(raw), "--quiet"], check=True)
    decoded = numpy.fromfile(raw, numpy.uint8).reshape(len(frames), 48, 64, 4)
    numpy.testing.assert_array_equal(decoded[..., :3], numpy.array(frames)[..., :3])
