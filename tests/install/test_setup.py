"""scripts/setup.sh: a step that cannot reach its package registry stops the script within a
minute, naming the step, instead of waiting with no word.

Runs a copy of the script in a scratch tree (so the real tests/web is left alone) against an npm
registry address where nothing listens.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SetupTest(unittest.TestCase):
    def test_an_unreachable_npm_registry_fails_the_step_by_name_within_a_minute(self):
        tree = tempfile.mkdtemp(prefix="quibbet-setup-test-")
        self.addCleanup(shutil.rmtree, tree, True)
        os.makedirs(os.path.join(tree, "scripts"))
        os.makedirs(os.path.join(tree, "tests/web"))
        shutil.copy(os.path.join(SOURCE, "scripts/setup.sh"), os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(SOURCE, "tests/web/package.json"), os.path.join(tree, "tests/web"))

        environment = {**os.environ, "npm_config_registry": "http://127.0.0.1:%d/" % closed_port(),
                       "npm_config_cache": os.path.join(tree, "npm-cache")}
        started = time.monotonic()
        done = subprocess.run(["bash", os.path.join(tree, "scripts/setup.sh")], env=environment,
                              capture_output=True, text=True, timeout=120)
        took = time.monotonic() - started
        self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertLess(took, 60)
        self.assertIn("setup: npm install (tests/web, from the npm registry)", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(tree, "tests/web/node_modules/juce-framework-frontend-mirror")))


if __name__ == "__main__":
    unittest.main()
