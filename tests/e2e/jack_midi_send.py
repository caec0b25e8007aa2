#!/usr/bin/env python3
"""Sends a fixed list of MIDI messages once, sample-accurately, from a JACK client.

jack_midiseq plays notes only; this sends controllers (or anything else) through
libjack with ctypes, so it needs nothing beyond the Python standard library.

    jack_midi_send.py NAME DEST FRAME:HEX [FRAME:HEX ...]

Frames count from the first cycle in which the output port is connected, so the
schedule does not depend on how long the connection took. Example: CC 7 to 0,
then to 127 a tenth of a second later, at 48 kHz:

    jack_midi_send.py cc gnarlbox:in 0:b00700 4800:b0077f

Exits 0 once every message has gone out, 1 on a JACK error or after --timeout.
"""

import argparse
import ctypes
import sys
import threading
import time

JACK_NO_START_SERVER = 0x01
JACK_PORT_IS_OUTPUT = 0x2
MIDI_TYPE = b"8 bit raw midi"


def load_jack():
    try:
        jack = ctypes.CDLL("libjack.so.0")
    except OSError as error:
        sys.exit(f"jack_midi_send: cannot load libjack.so.0 ({error})")

    client, port, buf = ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p
    signatures = {
        "jack_client_open": (client, [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]),
        "jack_port_register": (port, [client, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_ulong]),
        "jack_port_name": (ctypes.c_char_p, [port]),
        "jack_port_connected": (ctypes.c_int, [port]),
        "jack_port_get_buffer": (buf, [port, ctypes.c_uint32]),
        "jack_midi_clear_buffer": (None, [buf]),
        "jack_midi_event_write": (ctypes.c_int, [buf, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_size_t]),
        "jack_set_process_callback": (ctypes.c_int, [client, ctypes.c_void_p, ctypes.c_void_p]),
        "jack_activate": (ctypes.c_int, [client]),
        "jack_deactivate": (ctypes.c_int, [client]),
        "jack_client_close": (ctypes.c_int, [client]),
        "jack_connect": (ctypes.c_int, [client, ctypes.c_char_p, ctypes.c_char_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(jack, name)
        function.restype = restype
        function.argtypes = argtypes
    return jack


def parse_event(text):
    frame, _, data = text.partition(":")
    message = bytes.fromhex(data)
    if not frame.isdigit() or not 1 <= len(message) <= 3:
        raise argparse.ArgumentTypeError(f"expected FRAME:HEX with 1 to 3 bytes, got {text!r}")
    return int(frame), message


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("name", help="JACK client name")
    parser.add_argument("dest", help="JACK MIDI input port to connect to")
    parser.add_argument("events", nargs="+", type=parse_event, help="FRAME:HEX")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds before giving up")
    args = parser.parse_args()

    events = sorted(args.events, key=lambda event: event[0])
    jack = load_jack()

    status = ctypes.c_int(0)
    client = jack.jack_client_open(args.name.encode(), JACK_NO_START_SERVER, ctypes.byref(status))
    if not client:
        sys.exit(f"jack_midi_send: no JACK server (status 0x{status.value:x})")

    port = jack.jack_port_register(client, b"out", MIDI_TYPE, JACK_PORT_IS_OUTPUT, 0)
    if not port:
        sys.exit("jack_midi_send: cannot register the MIDI port")

    state = {"clock": None, "next": 0}
    finished = threading.Event()

    # Runs on JACK's process thread; the main thread only sleeps, so the GIL is free.
    @ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint32, ctypes.c_void_p)
    def process(frames, _):
        buffer = jack.jack_port_get_buffer(port, frames)
        jack.jack_midi_clear_buffer(buffer)

        if state["clock"] is None:
            if jack.jack_port_connected(port) <= 0:
                return 0
            state["clock"] = 0

        clock = state["clock"]
        while state["next"] < len(events) and events[state["next"]][0] < clock + frames:
            frame, message = events[state["next"]]
            jack.jack_midi_event_write(buffer, frame - clock, message, len(message))
            state["next"] += 1

        state["clock"] = clock + frames
        if state["next"] == len(events):
            finished.set()
        return 0

    jack.jack_set_process_callback(client, ctypes.cast(process, ctypes.c_void_p), None)
    if jack.jack_activate(client) != 0:
        sys.exit("jack_midi_send: cannot activate the client")

    source = jack.jack_port_name(port)
    if jack.jack_connect(client, source, args.dest.encode()) != 0:
        jack.jack_client_close(client)
        sys.exit(f"jack_midi_send: cannot connect {source.decode()} to {args.dest}")

    deadline = time.monotonic() + args.timeout
    while not finished.is_set() and time.monotonic() < deadline:
        finished.wait(0.01)

    # Let the cycle that carries the last message finish before the port goes away.
    time.sleep(0.05)
    jack.jack_deactivate(client)
    jack.jack_client_close(client)

    if not finished.is_set():
        sys.exit(f"jack_midi_send: timed out after {state['next']} of {len(events)} messages")


if __name__ == "__main__":
    main()
