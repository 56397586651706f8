"""The committed test vectors (tests/vectors, FORMAT.md section 12), run
through the module as the C library's vector test runs them."""

import numpy
import pytest

import deskcodec
from conftest import SOURCE_DIR

VECTOR_DIR = SOURCE_DIR / "tests" / "vectors"


def expand(tokens):
    for token in tokens:
        value, _, count = token.partition("*")
        yield from [int(value, 16)] * (int(count) if count else 1)


def parse(text):
    vector = {"frames": [], "encoder": None}
    section = None
    for line in text.splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith(" "):
            vector["frames"][-1][section].extend(expand(line.split()))
            continue
        words = line.split()
        if words[0] == "geometry":
            vector["width"], vector["height"] = map(int, words[1].split("x"))
        elif words[0] == "mode":
            vector["whole_frame"] = words[1] == "whole"
        elif words[0] == "encoder" and words[1] == "quality":
            vector["encoder"] = {"quality": int(words[2]), "gray": "grayscale" in words}
        elif words[0] == "frame":
            frame = {"input": [], "packet": [], "output": [], "keyframe": "keyframe" in words,
                     "refused": "refused" in words, "tolerance": 0, "quality": None}
            for key in ("tolerance", "quality"):
                if key in words:
                    frame[key] = int(words[words.index(key) + 1])
            vector["frames"].append(frame)
        elif words[0] in ("input", "packet", "output"):
            section = words[0]
    return vector


def picture(vector, words):
    """Words in memory order, bottom row first, as the array a caller sees (row 0 at the top)."""
    pixels = numpy.array(words, "<u4").view(numpy.uint8)
    return pixels.reshape(vector["height"], vector["width"], 4)[::-1]


VECTORS = sorted(VECTOR_DIR.glob("*.vec"))


def test_the_vectors_are_there():
    if not VECTORS:
        pytest.skip(f"no vectors in {VECTOR_DIR} (set DESKCODEC_SOURCE_DIR to the source tree)")
    assert len(VECTORS) >= 10


@pytest.mark.parametrize("path", VECTORS, ids=[path.stem for path in VECTORS])
def test_decoding_gives_the_recorded_frames(path):
    vector = parse(path.read_text())
    decoder = deskcodec.Decoder(vector["width"], vector["height"], whole_frame=vector["whole_frame"])
    shown = numpy.zeros((vector["height"], vector["width"], 4), numpy.uint8)
    for number, frame in enumerate(vector["frames"], 1):
        packet = bytes(frame["packet"])
        if frame["refused"]:
            with pytest.raises(deskcodec.Error):
                decoder.decode_into(packet, shown)
        else:
            decoder.decode_into(packet, shown)
        expected = picture(vector, frame["output"])
        if frame["tolerance"]:
            difference = numpy.abs(shown[..., :3].astype(int) - expected[..., :3].astype(int)).mean()
            assert difference <= frame["tolerance"], f"frame {number}"
        else:
            numpy.testing.assert_array_equal(shown, expected, err_msg=f"frame {number}")


def payloads(packet, whole_frame):
    """Each payload's kind, with its bytes unless it is a JPEG image."""
    if whole_frame:
        jpeg = packet[:1] == b"\xff"
        return [(1, b"") if jpeg else (0, packet)]
    out, at = [], 16
    for field in (0, 8):
        length = int.from_bytes(packet[field : field + 4], "little")
        kind = int.from_bytes(packet[field + 4 : field + 8], "little")
        out.append((kind, b"" if kind == 1 else packet[at : at + length]))
        at += length
    return out


ENCODED = [path for path in VECTORS if parse(path.read_text())["encoder"]]


@pytest.mark.parametrize("path", ENCODED, ids=[path.stem for path in ENCODED])
def test_encoding_gives_the_recorded_payloads(path):
    vector = parse(path.read_text())
    settings = vector["encoder"]
    encoder = deskcodec.Encoder(vector["width"], vector["height"], quality=settings["quality"],
                                gray=settings["gray"], whole_frame=vector["whole_frame"])
    for number, frame in enumerate(vector["frames"], 1):
        if frame["quality"]:
            encoder.quality = frame["quality"]
        made = encoder.encode(picture(vector, frame["input"]), keyframe=frame["keyframe"])
        assert payloads(made, vector["whole_frame"]) == payloads(bytes(frame["packet"]), vector["whole_frame"]), \
            f"frame {number}"
