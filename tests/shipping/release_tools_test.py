#!/usr/bin/env python3
"""The release commands of onefile-pack run as a user runs them: the bill of
materials a launcher carries (against CycloneDX's official schema, and
against the files it lists), doctor on unsigned, signed, time-stamped and
damaged launchers, and the package-manager manifests read back with a YAML
and a JSON parser.

Arguments: the tool, the folder of the ready launchers, the sample
application's folder, the sample program's folder, the folder of the
CycloneDX schemas, a scratch folder, and optionally the build's wine-run and
the Windows tool (then doctor's Windows build is held against this one).
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest
import warnings
from pathlib import Path

import jsonschema
import yaml

TOOL, LAUNCHERS, APP, PROGRAM, SCHEMAS, SCRATCH = (Path(a) for a in sys.argv[1:7])
WINE_RUN = Path(sys.argv[7]) if len(sys.argv) > 8 else None
WINDOWS_TOOL = Path(sys.argv[8]) if len(sys.argv) > 8 else None
del sys.argv[1:]

PROGRAM_TEXT = ("an .exe is unpacked and started: application-control rules that allow only "
                "protected folders refuse it")


def run(*args, env=None):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, env=env)


def tool(*args):
    return run(TOOL, *args)


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def build(app, main, out, *options):
    Path(out).parent.mkdir(parents=True, exist_ok=True)
    result = tool("build", app, main, "-o", out, "--launcher-dir", LAUNCHERS, "--company", "Example Ltd",
                  "--version", "2.1.0.0", "--product", "Sample App", "--fast", *options)
    assert result.returncode == 0, result.stderr
    return Path(out)


def findings(path):
    result = tool("doctor", path, "--json")
    report = json.loads(result.stdout)
    assert (result.returncode == 0) == report["ready"], result
    return report


def levels(report, check):
    return [(f["file"], f["level"]) for f in report["findings"] if f["check"] == check]


def schema_validator():
    """The CycloneDX 1.6 schema with the schemas it refers to, as published."""
    store = {}
    for name in ("bom-1.6", "spdx", "jsf-0.82", "cryptography-defs"):
        schema = json.loads((SCHEMAS / f"{name}.SNAPSHOT.schema.json").read_text())
        store[schema["$id"]] = schema
        store[f"http://cyclonedx.org/schema/{name}.SNAPSHOT.schema.json"] = schema
    bom = store["http://cyclonedx.org/schema/bom-1.6.schema.json"]
    with warnings.catch_warnings():
        # Newer jsonschema prefers the referencing library; Debian 12's has only this.
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver.from_schema(bom, store=store)
    return jsonschema.Draft7Validator(bom, resolver=resolver)


class Signer:
    """A throw-away code-signing certificate and a time-stamp authority of
    osslsigncode's own (no network)."""

    def __init__(self, folder, name):
        folder.mkdir(parents=True, exist_ok=True)
        self.cert, self.key = folder / f"{name}.pem", folder / f"{name}.key"
        made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   f"/CN={name}/O=Example Ltd", "-keyout", self.key, "-out", self.cert)
        assert made.returncode == 0, made.stderr
        self.tsa_cert, self.tsa_key = folder / "tsa.pem", folder / "tsa.key"
        if not self.tsa_cert.exists():
            config = folder / "tsa.cnf"
            config.write_text("[req]\ndistinguished_name=dn\n[dn]\n[tsa]\nextendedKeyUsage=critical,timeStamping\n"
                              "basicConstraints=CA:FALSE\n")
            made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=Throw-away TSA", "-config", config, "-extensions", "tsa", "-keyout", self.tsa_key,
                       "-out", self.tsa_cert)
            assert made.returncode == 0, made.stderr

    def command(self, timestamp=True):
        stamp = f" -TSA-certs '{self.tsa_cert}' -TSA-key '{self.tsa_key}'" if timestamp else ""
        return f"osslsigncode sign -certs '{self.cert}' -key '{self.key}'{stamp} -in {{in}} -out {{out}}"


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        SCRATCH.mkdir(parents=True)
        cls.app = SCRATCH / "app"
        shutil.copytree(APP, cls.app)
        cls.unsigned = build(cls.app, "sample_app.dll", SCRATCH / "unsigned" / "SampleApp.exe")
        cls.signer = Signer(SCRATCH / "keys", "Example Signer")
        cls.signed = build(cls.app, "sample_app.dll", SCRATCH / "signed" / "SampleApp.exe", "--sign-command",
                           cls.signer.command())

    def setUp(self):
        self.work = SCRATCH / self.id().rsplit(".", 1)[-1]
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir()

    # The bill of materials

    def test_bill_of_materials_is_valid_cyclonedx_and_lists_the_bundled_files(self):
        validator = schema_validator()
        for launcher in (self.unsigned, self.signed):
            with self.subTest(launcher=launcher.parent.name):
                result = tool("sbom", launcher)
                self.assertEqual(result.returncode, 0, result.stderr)
                bom = json.loads(result.stdout)
                errors = sorted(validator.iter_errors(bom), key=str)
                self.assertEqual(errors, [], "\n".join(e.message for e in errors[:5]))
                own = bom["metadata"]["component"]
                self.assertEqual((own["name"], own["version"], own["supplier"]["name"]),
                                 ("Sample App", "2.1.0.0", "Example Ltd"))
                listed = {c["name"]: c for c in bom["components"]}
                expected = {str(p.relative_to(self.app)).replace("/", "\\"): p
                            for p in self.app.rglob("*") if p.is_file()}
                self.assertEqual(set(listed), set(expected))
                for name, component in listed.items():
                    properties = {p["name"]: p["value"] for p in component["properties"]}
                    self.assertEqual(component["hashes"][0]["alg"], "SHA-256")
                    if launcher == self.unsigned or not name.endswith(".dll"):
                        self.assertEqual(component["hashes"][0]["content"], sha256(expected[name]), name)
                        self.assertEqual(properties["onefile:size"], str(expected[name].stat().st_size))
                dll = {p["name"]: p["value"] for p in listed["sample_app.dll"]["properties"]}
                self.assertEqual(dll["onefile:pe"], "library")
                if launcher == self.signed:
                    self.assertIn("CN=Example Signer", dll["onefile:signer"])
                else:
                    self.assertNotIn("onefile:signer", dll)

    def test_spdx_gives_the_same_files_and_hashes(self):
        cyclonedx = json.loads(tool("sbom", self.unsigned).stdout)
        result = tool("sbom", self.unsigned, "--format", "spdx")
        self.assertEqual(result.returncode, 0, result.stderr)
        spdx = json.loads(result.stdout)
        self.assertEqual(spdx["spdxVersion"], "SPDX-2.3")
        by_name = {c["name"].replace("\\", "/"): c["hashes"][0]["content"] for c in cyclonedx["components"]}
        files = {f["fileName"][2:]: {c["algorithm"]: c["checksumValue"] for c in f["checksums"]} for f in spdx["files"]}
        self.assertEqual({name: sums["SHA256"] for name, sums in files.items()}, by_name)
        contained = {r["relatedSpdxElement"] for r in spdx["relationships"] if r["relationshipType"] == "CONTAINS"}
        self.assertEqual(contained, {f["SPDXID"] for f in spdx["files"]})
        for name, sums in files.items():
            self.assertEqual(sums["SHA1"], hashlib.sha1((self.app / name).read_bytes()).hexdigest())

    def test_two_builds_of_one_launcher_are_the_same_bytes(self):
        again = build(self.app, "sample_app.dll", self.work / "SampleApp.exe")
        self.assertEqual(again.read_bytes(), self.unsigned.read_bytes())

    def test_a_bill_of_materials_that_does_not_match_its_bundle_is_refused(self):
        damaged = self.work / "SampleApp.exe"
        data = bytearray(self.unsigned.read_bytes())
        digest = sha256(self.app / "sample_app.dll").encode()
        at = data.find(digest)
        self.assertGreater(at, 0)
        data[at] = ord("0") if data[at] != ord("0") else ord("1")  # same length: only the document changes
        damaged.write_bytes(bytes(data))
        verify = tool("verify", damaged)
        self.assertEqual(verify.returncode, 1)
        self.assertIn("bill of materials: DOES NOT match the bundle", verify.stdout)
        sbom = tool("sbom", damaged)
        self.assertEqual((sbom.returncode, sbom.stdout), (1, ""))
        self.assertEqual(sbom.stderr.count("\n"), 1)
        self.assertIn("does not match its bundle", sbom.stderr)
        self.assertIn(("SampleApp.exe", "problem"), levels(findings(damaged), "sbom"))
        self.assertIn('"bill_of_materials":{"matches":true', tool("verify", self.unsigned, "--json").stdout)

    # doctor

    def test_doctor_names_every_unsigned_file_and_gives_the_hash_last(self):
        result = tool("doctor", self.unsigned)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn("PROBLEM  SampleApp.exe: not signed", lines)
        self.assertIn("PROBLEM  SampleApp.exe:sample_app.dll: not signed", lines)
        self.assertIn("smart-app-control", json.dumps(findings(self.unsigned)))
        self.assertTrue(lines[-2].startswith("sha256   SampleApp.exe: SHA-256 " + sha256(self.unsigned)), lines[-2])
        self.assertEqual(lines[-1], f"onefile-pack: '{self.unsigned}' is NOT ready to release")
        report = findings(self.unsigned)
        self.assertEqual(report["sha256"], sha256(self.unsigned))
        self.assertIn(("SampleApp.exe", "ok"), levels(report, "version"))
        self.assertIn(("SampleApp.exe", "ok"), levels(report, "sbom"))
        self.assertEqual(levels(report, "program"), [])

    def test_doctor_passes_a_launcher_signed_and_time_stamped_throughout(self):
        report = findings(self.signed)
        problems = [f for f in report["findings"] if f["level"] == "problem"]
        self.assertEqual(problems, [])
        self.assertTrue(report["ready"])
        signatures = [f for f in report["findings"] if f["check"] == "signature"]
        self.assertEqual({f["file"] for f in signatures}, {"SampleApp.exe", "SampleApp.exe:sample_app.dll"})
        for finding in signatures:
            self.assertIn("CN=Example Signer", finding["text"])
            self.assertIn("time-stamped", finding["text"])

    def test_doctor_finds_signatures_that_do_not_make_a_release(self):
        other = Signer(SCRATCH / "keys", "Someone Else")
        plain = build(self.app, "sample_app.dll", self.work / "plain" / "SampleApp.exe", "--sign-command",
                      self.signer.command(timestamp=False))
        # The folder's DLL signed by another signer, the launcher by ours.
        mixed_app = self.work / "mixed_app"
        shutil.copytree(self.app, mixed_app)
        dll = mixed_app / "sample_app.dll"
        signed_dll = self.work / "other.dll"
        made = run("sh", "-c", other.command().replace("{in}", f"'{dll}'").replace("{out}", f"'{signed_dll}'"))
        self.assertEqual(made.returncode, 0, made.stderr)
        shutil.move(signed_dll, dll)
        mixed = build(mixed_app, "sample_app.dll", self.work / "mixed" / "SampleApp.exe", "--sign-command",
                      self.signer.command())
        # A signed launcher changed afterwards (one letter of its version block).
        changed = self.work / "changed" / "SampleApp.exe"
        changed.parent.mkdir()
        data = bytearray(self.signed.read_bytes())
        at = data.find("Sample App".encode("utf-16-le"))
        data[at] = ord("T")
        changed.write_bytes(bytes(data))
        cases = [
            (plain, "timestamp", "SampleApp.exe", "without a time stamp"),
            (mixed, "signer", "SampleApp.exe:sample_app.dll", "not by the release's signer"),
            (changed, "signature", "SampleApp.exe", "the file changed after it was signed"),
            (changed, "checksum", "SampleApp.exe", "its PE checksum is"),
        ]
        for launcher, check, subject, text in cases:
            with self.subTest(check=check, launcher=launcher.parent.name):
                report = findings(launcher)
                self.assertFalse(report["ready"])
                hits = [f for f in report["findings"] if f["check"] == check and f["file"] == subject]
                self.assertEqual(len(hits), 1, report["findings"])
                self.assertEqual(hits[0]["level"], "problem")
                self.assertIn(text, hits[0]["text"])

    def test_doctor_names_program_mode_and_a_wrong_original_file_name(self):
        program = build(PROGRAM, "sample_program.exe", self.work / "Program.exe")
        renamed = self.work / "Renamed.exe"
        shutil.copy(program, renamed)
        report = findings(program)
        self.assertEqual([f["text"] for f in report["findings"] if f["check"] == "program"], [PROGRAM_TEXT])
        self.assertIn(("Program.exe", "ok"), levels(report, "version"))
        renamed_version = [f for f in findings(renamed)["findings"]
                           if f["check"] == "version" and f["file"] == "Renamed.exe"]
        self.assertEqual(len(renamed_version), 1)
        self.assertEqual(renamed_version[0]["level"], "problem")
        self.assertIn("OriginalFilename is 'Program.exe', not the file's name", renamed_version[0]["text"])

    def test_doctor_gives_one_line_for_input_it_cannot_use_and_writes_nothing(self):
        not_pe = self.work / "notes.exe"
        not_pe.write_bytes(b"not an executable at all" * 4)
        empty = LAUNCHERS / "onefile-launcher-gui.exe"
        before = sorted(p.name for p in self.work.iterdir())
        for path, text in ((not_pe, "is not a Windows executable"), (empty, "carries no bundle")):
            with self.subTest(path=path.name):
                result = tool("doctor", path)
                self.assertEqual(result.returncode, 1, result.stderr)
                problems = [line for line in result.stdout.splitlines() if line.startswith("PROBLEM")]
                self.assertTrue(any(text in line for line in problems), result.stdout)
        missing = tool("doctor", self.work / "missing.exe")
        self.assertEqual((missing.returncode, missing.stderr.count("\n")), (1, 1), missing.stderr)
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), before)

    @unittest.skipUnless(WINE_RUN, "no Windows tool given")
    def test_the_windows_tool_reads_signatures_as_the_linux_one_does(self):
        build_folder = WINE_RUN.parent  # the Wine prefix maps it as B:

        def windows_path(path):
            return "B:\\" + str(Path(path).resolve().relative_to(build_folder.resolve())).replace("/", "\\")

        for launcher in (self.signed, self.unsigned):
            with self.subTest(launcher=launcher.parent.name):
                windows = run(WINE_RUN, windows_path(WINDOWS_TOOL), "doctor", windows_path(launcher), "--json")
                linux = run(TOOL, "doctor", launcher, "--json")
                self.assertEqual(windows.returncode, linux.returncode, windows.stderr)
                on_windows, on_linux = json.loads(windows.stdout), json.loads(linux.stdout)
                del on_windows["file"], on_linux["file"]
                self.assertEqual(on_windows, on_linux)

    # manifests

    def test_manifests_for_a_launcher_downloaded_as_itself(self):
        url = "https://example.com/releases/2.1.0.0/SampleApp.exe"
        result = tool("manifests", self.unsigned, "--url", url, "-o", self.work, "--license", "MIT")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(p.name for p in self.work.iterdir()),
                         ["ExampleLtd.SampleApp.installer.yaml", "ExampleLtd.SampleApp.locale.en-US.yaml",
                          "ExampleLtd.SampleApp.yaml", "sampleapp.json"])
        version = yaml.safe_load((self.work / "ExampleLtd.SampleApp.yaml").read_text())
        installer = yaml.safe_load((self.work / "ExampleLtd.SampleApp.installer.yaml").read_text())
        locale = yaml.safe_load((self.work / "ExampleLtd.SampleApp.locale.en-US.yaml").read_text())
        for document, kind in ((version, "version"), (installer, "installer"), (locale, "defaultLocale")):
            self.assertEqual((document["PackageIdentifier"], document["PackageVersion"], document["ManifestType"],
                              document["ManifestVersion"]), ("ExampleLtd.SampleApp", "2.1.0.0", kind, "1.6.0"))
        self.assertEqual(version["DefaultLocale"], "en-US")
        self.assertEqual(installer["InstallerType"], "portable")
        self.assertEqual(installer["Commands"], ["sampleapp"])
        self.assertEqual(installer["Installers"], [{"Architecture": "x64", "InstallerUrl": url,
                                                    "InstallerSha256": sha256(self.unsigned).upper()}])
        self.assertEqual((locale["Publisher"], locale["PackageName"], locale["License"]),
                         ("Example Ltd", "Sample App", "MIT"))
        scoop = json.loads((self.work / "sampleapp.json").read_text())
        self.assertEqual({k: scoop[k] for k in ("version", "url", "hash", "bin", "license")},
                         {"version": "2.1.0.0", "url": url, "hash": sha256(self.unsigned), "bin": "SampleApp.exe",
                          "license": "MIT"})
        self.assertEqual(scoop["autoupdate"]["url"], "https://example.com/releases/$version/SampleApp.exe")
        self.assertEqual(scoop["checkver"]["url"], "https://example.com/releases/2.1.0.0/")

    def test_manifests_for_a_zip_name_the_nested_program(self):
        archive = self.work / "SampleApp-2.1.0.0.zip"
        archive.write_bytes(b"PK\x05\x06" + bytes(18))
        url = "https://example.com/SampleApp-2.1.0.0.zip"
        refused = tool("manifests", self.unsigned, "--url", url, "-o", self.work)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("--download", refused.stderr)
        result = tool("manifests", self.unsigned, "--url", url, "--download", archive, "--nested",
                      "SampleApp\\SampleApp.exe", "--winget", "-o", self.work)
        self.assertEqual(result.returncode, 0, result.stderr)
        installer = yaml.safe_load((self.work / "ExampleLtd.SampleApp.installer.yaml").read_text())
        self.assertEqual((installer["InstallerType"], installer["NestedInstallerType"]), ("zip", "portable"))
        self.assertEqual(installer["NestedInstallerFiles"],
                         [{"RelativeFilePath": "SampleApp\\SampleApp.exe", "PortableCommandAlias": "sampleapp"}])
        self.assertEqual(installer["Installers"][0]["InstallerSha256"], sha256(archive).upper())
        self.assertFalse((self.work / "sampleapp.json").exists())

    def test_manifests_never_overwrite_without_force(self):
        url = "https://example.com/SampleApp.exe"
        target = self.work / "sampleapp.json"
        target.write_text("mine")
        refused = tool("manifests", self.unsigned, "--url", url, "--scoop", "-o", self.work)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("--force", refused.stderr)
        self.assertEqual(target.read_text(), "mine")
        forced = tool("manifests", self.unsigned, "--url", url, "--scoop", "--force", "-o", self.work)
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertEqual(json.loads(target.read_text())["url"], url)
        nameless = tool("manifests", self.app / "sample_app.dll", "--url", url, "-o", self.work / "none")
        self.assertEqual(nameless.returncode, 1, nameless.stderr)
        self.assertIn("has no version block", nameless.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
