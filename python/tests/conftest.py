import os
import pathlib

import numpy
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("DESKCODEC_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


@pytest.fixture
def frames():
    """Six 48x64 frames of a desktop-like picture: flat colours, a moving block and noise in one corner."""
    rng = numpy.random.default_rng(7)
    out = []
    for i in range(6):
        frame = numpy.full((48, 64, 4), 0xE0, numpy.uint8)
        frame[..., 3] = 0
        frame[10:20, 4 + 5 * i : 20 + 5 * i, :3] = (200, 40, 10)
        frame[30:, 40:, :3] = rng.integers(0, 256, (18, 24, 3), dtype=numpy.uint8)
        out.append(frame)
    return out
