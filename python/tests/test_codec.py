import threading

import numpy
import pytest

import deskcodec


def round_trip(frames, **options):
    height, width = frames[0].shape[:2]
    encoder = deskcodec.Encoder(width, height, **options)
    decoder = deskcodec.Decoder(width, height, whole_frame=options.get("whole_frame", False))
    packets = [encoder.encode(frame) for frame in frames]
    return packets, [decoder.decode(packet) for packet in packets]


@pytest.mark.parametrize(
    "options",
    [dict(lossless=True), dict(lossless=True, whole_frame=True), dict(lossless=True, quality=1, gray=False)],
    ids=["lossless", "lossless-whole-frame", "lossless-level-1"],
)
def test_exact_modes_round_trip_exactly(frames, options):
    packets, shown = round_trip(frames, **options)
    assert all(isinstance(packet, bytes) for packet in packets)
    for frame, picture in zip(frames, shown):
        assert picture.shape == frame.shape and picture.dtype == numpy.uint8
        numpy.testing.assert_array_equal(picture[..., :3], frame[..., :3])


@pytest.mark.parametrize(
    "options, bound, flat_bound", [(dict(quality=4), 8, 2), (dict(quality=1, adaptive=True), 16, 32)]
)
def test_lossy_levels_stay_close(frames, options, bound, flat_bound):
    _, shown = round_trip(frames, **options)
    for frame, picture in zip(frames, shown):
        difference = numpy.abs(picture[..., :3].astype(int) - frame[..., :3].astype(int))
        assert difference.mean() < bound
        # The flat part of the picture: low colour bits, or JPEG's ringing.
        assert numpy.abs(picture[:8, :, :3].astype(int) - frame[:8, :, :3].astype(int)).max() < flat_bound


def test_mixed_mode_keeps_screen_content_exact(frames):
    # Desktop content holds no natural region: mixed mode codes it as lossless
    # mode does, packet for packet.
    mixed, shown = round_trip(frames, mixed=True)
    lossless, _ = round_trip(frames, lossless=True)
    assert deskcodec.Encoder(8, 8, mixed=True).mixed
    assert mixed == lossless
    for frame, picture in zip(frames, shown):
        numpy.testing.assert_array_equal(picture[..., :3], frame[..., :3])


def test_stripes_code_lossless_halves_on_their_own_threads():
    # Tall enough for four stripes a half; the block moves inside one stripe.
    rng = numpy.random.default_rng(3)
    frames = []
    for i in range(4):
        frame = numpy.full((96, 64, 4), 0x40, numpy.uint8)
        frame[4:12, 2 + 4 * i : 18 + 4 * i, :3] = rng.integers(0, 256, (8, 16, 3), dtype=numpy.uint8)
        frames.append(frame)
    whole, _ = round_trip(frames, lossless=True)
    striped, shown = round_trip(frames, lossless=True, stripes=4)
    assert striped != whole
    for frame, picture in zip(frames, shown):
        numpy.testing.assert_array_equal(picture[..., :3], frame[..., :3])
    with pytest.raises(deskcodec.Error, match="stripe"):
        deskcodec.Encoder(64, 96, lossless=True, stripes=65)


def test_decode_returns_a_new_array_each_time(frames):
    _, shown = round_trip(frames, lossless=True)
    assert not numpy.shares_memory(shown[0], shown[1])
    numpy.testing.assert_array_equal(shown[0][..., :3], frames[0][..., :3])


def layouts(frame):
    """The same picture in other memory layouts, each with how it is made."""
    height, width = frame.shape[:2]
    padded = numpy.zeros((height, width + 7, 4), numpy.uint8)
    padded[:, :width] = frame
    bottom_up = numpy.ascontiguousarray(frame[::-1])[::-1]
    spaced = numpy.zeros((height, width, 8), numpy.uint8)
    spaced[..., :4] = frame
    fortran = numpy.asfortranarray(frame)
    return {
        "padded rows": padded[:, :width],
        "bottom-up rows": bottom_up,
        "pixels 8 bytes apart": spaced[..., :4],
        "column-major": fortran,
    }


@pytest.mark.parametrize("lossless", [False, True])
def test_any_layout_gives_the_packets_of_packed_rows(frames, lossless):
    height, width = frames[0].shape[:2]
    packed = deskcodec.Encoder(width, height, lossless=lossless)
    expected = [packed.encode(frame) for frame in frames]
    for name in layouts(frames[0]):
        encoder = deskcodec.Encoder(width, height, lossless=lossless)
        got = [encoder.encode(layouts(frame)[name]) for frame in frames]
        assert got == expected, name


def test_decode_into_writes_through_any_row_stride(frames):
    height, width = frames[0].shape[:2]
    packets, shown = round_trip(frames, quality=4)
    for name, out in [
        ("padded rows", numpy.zeros((height, width + 3, 4), numpy.uint8)[:, :width]),
        ("bottom-up rows", numpy.zeros((height, width, 4), numpy.uint8)[::-1]),
    ]:
        decoder = deskcodec.Decoder(width, height)
        for packet, expected in zip(packets, shown):
            assert decoder.decode_into(packet, out) is None
            numpy.testing.assert_array_equal(out, expected, err_msg=name)


def test_bad_arguments_raise_with_the_reason():
    with pytest.raises(deskcodec.Error, match="no pixels") as caught:
        deskcodec.Encoder(0, 10)
    assert caught.value.status == "invalid argument"
    with pytest.raises(deskcodec.Error) as caught:
        deskcodec.Encoder(64, 48, quality=9)
    assert caught.value.status == "invalid argument" and "quality" in str(caught.value)

    encoder = deskcodec.Encoder(64, 48)
    with pytest.raises(ValueError, match=r"shape \(48, 64, 4\)"):
        encoder.encode(numpy.zeros((48, 63, 4), numpy.uint8))
    with pytest.raises(TypeError, match="uint8"):
        encoder.encode(numpy.zeros((48, 64, 4), numpy.uint16))
    with pytest.raises(TypeError, match="NumPy array"):
        encoder.encode(bytes(48 * 64 * 4))
    with pytest.raises(deskcodec.Error) as caught:
        encoder.quality = 0
    assert caught.value.status == "invalid argument"
    encoder.quality = 2
    assert encoder.quality == 2

    with pytest.raises(deskcodec.Error, match="budget") as caught:
        deskcodec.Decoder(7681, 4320)
    assert caught.value.status == "invalid argument"
    with pytest.raises(deskcodec.Error, match="budget"):
        deskcodec.Decoder(64, 48, max_pixels=64 * 48 - 1)
    assert deskcodec.Decoder(64, 48, max_pixels=64 * 48).width == 64

    decoder = deskcodec.Decoder(64, 48)
    with pytest.raises(ValueError, match="read-only"):
        frozen = numpy.zeros((48, 64, 4), numpy.uint8)
        frozen.flags.writeable = False
        decoder.decode_into(encoder.encode(frozen), frozen)
    with pytest.raises(ValueError, match="4 bytes apart"):
        decoder.decode_into(b"", numpy.zeros((48, 64, 8), numpy.uint8)[..., :4])


@pytest.mark.parametrize(
    "packet",
    [b"", b"\x00" * 15, b"\xff" * 16, (100).to_bytes(4, "little") + bytes(12)],
    ids=["empty", "short header", "huge lengths", "length past the end"],
)
def test_bad_packets_raise_and_keep_the_picture(frames, packet):
    height, width = frames[0].shape[:2]
    encoder = deskcodec.Encoder(width, height, lossless=True)
    decoder = deskcodec.Decoder(width, height)
    first = decoder.decode(encoder.encode(frames[0]))
    with pytest.raises(deskcodec.Error) as caught:
        decoder.decode(packet)
    assert caught.value.status == "bad packet" and str(caught.value)
    with pytest.raises(deskcodec.Error):
        deskcodec.inspect_packet(packet)
    # The stream goes on from the picture it had.
    numpy.testing.assert_array_equal(decoder.decode(encoder.encode(frames[1]))[..., :3], frames[1][..., :3])
    numpy.testing.assert_array_equal(first[..., :3], frames[0][..., :3])


def test_inspection_tells_the_halves(frames):
    height, width = frames[0].shape[:2]
    encoder = deskcodec.Encoder(width, height)
    first = deskcodec.inspect_packet(encoder.encode(frames[0]))
    assert first.kinds == ["delta", "delta"] and not first.keyframe
    packet = encoder.encode(frames[1], keyframe=True)
    info = deskcodec.inspect_packet(memoryview(packet))
    assert info.kinds == ["jpeg", "jpeg"] and info.keyframe
    assert 16 + sum(info.sizes) == len(packet)
    unchanged = deskcodec.Encoder(width, height, lossless=True)
    unchanged.encode(frames[0])
    idle = unchanged.encode(frames[0])
    assert len(idle) == 16 and deskcodec.inspect_packet(idle).sizes == [0, 0]
    whole = deskcodec.Encoder(width, height, whole_frame=True).encode(frames[0])
    assert len(deskcodec.inspect_packet(whole, whole_frame=True).kinds) == 1
    assert deskcodec.max_packet_size(width, height) == 16 + 2 * (height // 2) * width * 4
    assert encoder.max_packet_size == deskcodec.max_packet_size(width, height)


def test_encoders_run_on_many_threads_at_once(frames):
    height, width = frames[0].shape[:2]
    expected = [deskcodec.Encoder(width, height, lossless=True).encode(frames[0])]
    results = {}

    def work(index):
        encoder = deskcodec.Encoder(width, height, lossless=True)
        results[index] = [encoder.encode(frames[0])]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(packets == expected for packets in results.values())


def test_version_is_the_library_version():
    assert deskcodec.__version__ == deskcodec.version()
    assert deskcodec.version().count(".") == 2


def test_a_seed_makes_adaptive_sessions_repeatable():
    height, width = 240, 64
    rng = numpy.random.default_rng(3)
    noise = [rng.integers(0, 256, (height, width, 4), dtype=numpy.uint8) for _ in range(3)]
    still = numpy.full((height, width, 4), 0x80, numpy.uint8)
    sequence = noise + [still] * 12

    def session(seed):
        encoder = deskcodec.Encoder(width, height, lossless=True, adaptive=True, seed=seed)
        return [encoder.encode(frame) for frame in sequence]

    assert session(11) == session(11)
    assert session(11) != session(12)
    with pytest.raises(TypeError):
        deskcodec.Encoder(width, height, seed=-1)
