#!/usr/bin/env python3
"""Writes an LV2 state directory that a host such as jalv loads with -l DIR.

    lv2_state.py DIR PLUGIN_URI ID=VALUE [ID=VALUE ...]

The plug-in keeps its whole state as one property, https://gritkiln.org/plugins/gnarlbox#state,
an atom:Chunk that hosts write as xsd:base64Binary: JUCE's binary XML block (magic, text
length, the XML on one line, a zero byte). The XML holds one PARAM element per ID=VALUE, the
same shape the plug-in writes; parameters left out keep the values of the freshly created
instance. (juce_base64 is JUCE's own base64 variant, which the app's settings file uses.)
"""

import base64
import os
import sys
from xml.sax.saxutils import quoteattr

JUCE_XML_MAGIC = 0x21324356
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
ROOT_TAG = "GNARLBOX"
STATE_PROPERTY = "https://gritkiln.org/plugins/gnarlbox#state"


def juce_base64(data):
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(count))


def state_block(values):
    params = "".join(f"<PARAM id={quoteattr(key)} value={quoteattr(value)}/>" for key, value in values)
    text = f'<?xml version="1.0" encoding="UTF-8"?> <{ROOT_TAG}>{params}</{ROOT_TAG}>'.encode("ascii")
    return JUCE_XML_MAGIC.to_bytes(4, "little") + len(text).to_bytes(4, "little") + text + b"\0"


def main():
    if len(sys.argv) < 4 or any("=" not in arg for arg in sys.argv[3:]):
        sys.exit(__doc__)

    directory, uri = sys.argv[1], sys.argv[2]
    values = [tuple(arg.split("=", 1)) for arg in sys.argv[3:]]
    encoded = base64.b64encode(state_block(values)).decode("ascii")

    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "state.ttl"), "w", encoding="ascii") as ttl:
        ttl.write(
            "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
            "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
            "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n"
            "<>\n"
            "\ta pset:Preset ;\n"
            f"\tlv2:appliesTo <{uri}> ;\n"
            "\tstate:state [\n"
            f'\t\t<{STATE_PROPERTY}> "{encoded}"^^xsd:base64Binary\n'
            "\t] .\n"
        )


if __name__ == "__main__":
    main()
