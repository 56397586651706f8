"""deskcodec: a screen-video codec for remote desktops.

Frames are NumPy arrays of height x width x 4 uint8 (blue, green, red and a
byte the codec does not show), row 0 at the top, in any row stride or order.

    import numpy, deskcodec
    encoder = deskcodec.Encoder(1920, 1080, lossless=True)
    decoder = deskcodec.Decoder(1920, 1080)
    packet = encoder.encode(frame)        # bytes
    shown = decoder.decode(packet)        # the frame again

Session files (the tool's .avi) are read with SessionReader and written with
SessionWriter. Errors raise deskcodec.Error with the library's message; its
`status` names the kind ("invalid argument", "bad packet", "session", ...).
"""

from deskcodec._deskcodec import (
    Decoder,
    Encoder,
    Error,
    PacketInfo,
    SessionReader,
    SessionWriter,
    inspect_packet,
    max_packet_size,
    version,
)

__version__ = version()


def decode_session(path):
    """Yields the frames of a session file, in order, as new arrays."""
    session = SessionReader(path)
    decoder = Decoder(session.width, session.height, whole_frame=session.whole_frame)
    for index in range(len(session)):
        yield decoder.decode(session[index])


__all__ = [
    "Decoder",
    "Encoder",
    "Error",
    "PacketInfo",
    "SessionReader",
    "SessionWriter",
    "decode_session",
    "inspect_packet",
    "max_packet_size",
    "version",
]
