#!/usr/bin/env python3
"""cnstool copied out of the build tree, where it finds no certificate module (an installation
missing that part): what needs a decoded certificate says so, never "malformed", and the
checks that need one are not applicable rather than failed.

usage: test_no_decoder.py CNSTOOL CERTIFICATE_MODULE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL, MODULE = sys.argv[1:3]


def run(tool, *args, **popen):
    p = subprocess.run([tool, "--simulated", *args], capture_output=True, text=True, timeout=30,
                       **popen)
    return p.returncode, p.stdout, p.stderr


class NoDecoder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="cns-no-decoder-")
        self.tool = os.path.join(self.folder, "cnstool")
        shutil.copy(TOOL, self.tool)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_summary_and_checks(self):
        self.assertEqual(run(TOOL, "certificate")[0], 0)  # the module found in the build tree
        self.assertEqual(run(self.tool, "certificate"), (
            4, "", "cnstool: cannot decode the certificate: the certificate module cannot be "
            "loaded\n"))
        code, out, err = run(self.tool, "check")
        self.assertEqual((code, err), (0, ""))
        lines = {line.split()[0]: line for line in out.splitlines()}
        for name in ("fiscal_code_matches_certificate", "certificate_valid_now"):
            self.assertEqual(lines[name].split(None, 1)[1],
                             "not applicable  no certificate: the certificate module cannot be "
                             "loaded")
        # Started by a bare name, from a folder holding a module: the module is not taken from
        # the current folder.
        work = os.path.join(self.folder, "work")
        os.mkdir(work)
        shutil.copy(MODULE, work)
        path = dict(os.environ, PATH=self.folder + os.pathsep + os.environ["PATH"])
        self.assertEqual(run("cnstool", "certificate", cwd=work, env=path)[0], 4)
        # What needs no decoding is unchanged.
        self.assertEqual(run(self.tool, "certificate", "--der", "-o",
                             os.path.join(self.folder, "c.der"))[0], 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
