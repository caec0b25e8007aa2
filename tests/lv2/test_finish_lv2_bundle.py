#!/usr/bin/env python3
"""scripts/finish-lv2-bundle.py on small bundles shaped like JUCE 7.0.5's and JUCE 8's output."""
import importlib.util
import re
import shutil
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
SCRIPT = HERE.parent.parent / "scripts" / "finish-lv2-bundle.py"
URI = "https://gritkiln.org/plugins/gnarlbox"

spec = importlib.util.spec_from_file_location("finish_lv2_bundle", SCRIPT)
finish_lv2_bundle = importlib.util.module_from_spec(spec)
spec.loader.exec_module(finish_lv2_bundle)


def scale_points(dsp, symbol):
    block = re.search(rf"(?ms)^plug:{symbol}\n.*?\.\s*$", dsp).group(0)
    return re.findall(r'rdfs:label "([^"]*)" ;\s*rdf:value (\S+) ;', block)


class FinishBundle(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="gnarlbox-bundle-"))
        self.addCleanup(shutil.rmtree, self.folder)

    def bundle(self, dsp_fixture):
        bundle = self.folder / dsp_fixture.replace("-dsp.ttl", ".lv2")
        bundle.mkdir()
        shutil.copy(FIXTURES / dsp_fixture, bundle / "dsp.ttl")
        shutil.copy(FIXTURES / "manifest.ttl", bundle / "manifest.ttl")
        return bundle

    def finish(self, bundle, table=FIXTURES / "presets.tsv"):
        finish_lv2_bundle.finish(bundle, table)
        return {f.name: f.read_text() for f in sorted(bundle.iterdir())}

    def test_mode_scale_points_are_choice_indices_for_either_juce(self):
        for fixture in ("juce7-dsp.ttl", "juce8-dsp.ttl"):
            with self.subTest(fixture):
                dsp = self.finish(self.bundle(fixture))["dsp.ttl"]
                self.assertEqual(scale_points(dsp, "mode"),
                                 [("Velcro", "0"), ("Radio", "1"), ("Swarm", "2"), ("Blackout", "3")])
                self.assertEqual(scale_points(dsp, "latch"), [("Off", "0"), ("On", "1")])

    def test_a_second_run_changes_nothing(self):
        for fixture in ("juce7-dsp.ttl", "juce8-dsp.ttl"):
            with self.subTest(fixture):
                bundle = self.bundle(fixture)
                once = self.finish(bundle)
                self.assertEqual(self.finish(bundle), once)

    def test_juce8_output_keeps_every_line_but_the_class_and_the_mailto(self):
        bundle = self.bundle("juce8-dsp.ttl")
        before = (bundle / "dsp.ttl").read_text().splitlines()
        after = self.finish(bundle)["dsp.ttl"].splitlines()
        changed = [(a, b) for a, b in zip(before, after) if a != b]
        self.assertEqual(len(before), len(after))
        self.assertEqual(changed, [
            ("\ta lv2:Plugin ;", "\ta lv2:Plugin , lv2:DistortionPlugin ;"),
            ("\t\tfoaf:mbox <gnarlbox@gritkiln.org> ;", "\t\tfoaf:mbox <mailto:gnarlbox@gritkiln.org> ;"),
        ])

    def test_manifest_lists_the_table_and_drops_the_unnamed_program(self):
        files = self.finish(self.bundle("juce7-dsp.ttl"))
        manifest, presets = files["manifest.ttl"], files["presets.ttl"]
        self.assertNotIn(f"<{URI}:preset1>", manifest)
        self.assertNotIn(":Program>", manifest)
        self.assertIn(f"<{URI}>\n\ta lv2:Plugin ;\n\tlv2:binary <libGnarlbox.so> ;", manifest)
        self.assertIn(f"<{URI}:UI>\n\ta ui:X11UI ;", manifest)

        entries = re.findall(r'(?m)^<([^>]+)>\n\ta pset:Preset ;\n\tlv2:appliesTo <([^>]+)> ;\n'
                             r'\trdfs:label "((?:[^"\\]|\\.)*)" ;\n\trdfs:seeAlso <presets.ttl> \.$', manifest)
        self.assertEqual(entries, [(f"{URI}/presets/thick-skin", URI, "Thick skin"),
                                   (f"{URI}/presets/say-when", URI, 'Say \\"when\\"')])

        states = re.findall(r'(?ms)^<([^>]+)>\n\ta pset:Preset ;.*?rdfs:label "((?:[^"\\]|\\.)*)" ;\n'
                            rf'\tstate:state \[\n\t\t<{re.escape(URI)}:StateString> "([^"]*)"\n\t\] \.$', presets)
        self.assertEqual(states, [(f"{URI}/presets/thick-skin", "Thick skin", "12.VMjLgL1....O+fW"),
                                  (f"{URI}/presets/say-when", 'Say \\"when\\"', "12.VMjLgPz....O+fW")])

    def test_without_a_table_no_presets_are_listed(self):
        files = self.finish(self.bundle("juce7-dsp.ttl"), table=None)
        self.assertNotIn("presets.ttl", files)
        self.assertNotIn("pset:Preset ;", files["manifest.ttl"])


if __name__ == "__main__":
    unittest.main()
