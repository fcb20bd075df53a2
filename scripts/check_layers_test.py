#!/usr/bin/env python3
"""The layering check against small source trees: a sound tree passes, and each kind of fault
planted in it is found."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache folder left in scripts/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# A sound tree: lib/ under core/db under core/cases under commands, the test helpers in
# testing/, external names and comments in the link lists, a test-only header beside the cases.
SOUND = {
    "CMakeLists.txt": "add_executable(pendrel main.cpp)\n",
    "main.cpp": '#include "commands/args.h"\n',
    "lib/text/CMakeLists.txt": "pendrel_module(lib_text DEPS PkgConfig::ICU)\n",
    "lib/text/text.h": "#include <string>\n",
    "lib/text/text.cpp": '#include "lib/text/text.h"\n',
    "lib/text/text_test.cpp": '#include "lib/text/text.h"\n#include "testing/temp_dir.h"\n',
    "core/db/CMakeLists.txt": "pendrel_module(core_db DEPS lib_text sqlcipher ${EXTRA})\n",
    "core/db/db.h": '#include <vector>\n#include "lib/text/text.h"\n',
    "core/db/db.cpp": '#include "db.h"\n',
    "core/cases/CMakeLists.txt": (
        "# The cases (and their notes): DEPS lib_text would be wrong here.\n"
        "pendrel_module(core_cases  # what it links (and why)\n"
        "  DEPS core_db nlohmann_json::nlohmann_json\n"
        "  TEST_DEPS pendrel_cloud_fake)\n"),
    "core/cases/cases.h": '#include "core/db/db.h"\n',
    "core/cases/cases.cpp": '#include "core/cases/cases.h"\n',
    "core/cases/test_world.h": '#include "core/cases/cases.h"\n#include "testing/temp_dir.h"\n',
    "core/cases/cases_test.cpp": '#include "core/cases/test_world.h"\n#include "testing/cloud_fake.h"\n',
    "commands/CMakeLists.txt": "pendrel_module(commands DEPS core_cases)\n",
    "commands/args.h": '#include "core/cases/cases.h"\n',
    "commands/args.cpp": '#include "commands/args.h"\n',
    "testing/CMakeLists.txt": (
        "add_library(pendrel_testing STATIC temp_dir.cpp)\n"
        "add_library(pendrel_cloud_fake STATIC cloud_fake.cpp)\n"),
    "testing/temp_dir.h": "",
    "testing/temp_dir.cpp": '#include "testing/temp_dir.h"\n',
    "testing/cloud_fake.h": "",
    "testing/cloud_fake.cpp": '#include "testing/cloud_fake.h"\n',
}

DB_TEST_REACHES_UP = {
    "core/db/CMakeLists.txt": "pendrel_module(core_db DEPS lib_text TEST_DEPS commands)\n",
    "core/db/db_test.cpp": '#include <commands/args.h>\n',
}

# (what is planted, files replaced or added, a part of the fault it must raise)
FAULTS = [
    ("upward include", {"core/db/db.cpp": '#include "db.h"\n#include "commands/args.h"\n'},
     "includes commands/args.h, which is in a higher layer (commands above core)"),
    ("upward include in angle brackets", {"core/db/db.cpp": '#include "db.h"\n#include <commands/args.h>\n'},
     "src/core/db/db.cpp:2: includes commands/args.h, which is in a higher layer"),
    ("circle inside a layer", {"core/db/db.cpp": '#include "db.h"\n#include "core/cases/cases.h"\n'},
     "folders include one another: core/cases -> core/db"),
    ("folder outside the layers", {"tools/dump.cpp": '#include "core/db/db.h"\n'},
     "folder src/tools/ has no place in the layers"),
    ("DEPS entry missing", {"core/cases/cases.cpp": '#include "core/cases/cases.h"\n#include <lib/text/text.h>\n'},
     "src/core/cases/CMakeLists.txt: core_cases includes lib/text/text.h (src/core/cases/cases.cpp:2) "
     "but its DEPS lack lib_text"),
    ("DEPS entry unused", {"commands/CMakeLists.txt": "pendrel_module(commands DEPS core_cases core_db)\n"},
     "commands lists core_db in DEPS but includes nothing of it"),
    ("DEPS of a library of listed sources",
     {"commands/args.cpp": '#include "commands/args.h"\n#include "testing/temp_dir.h"\n'},
     "but its DEPS lack pendrel_testing"),
    ("test include not linked", {"core/cases/cases_test.cpp": '#include "testing/cloud_fake.h"\n#include "lib/text/text.h"\n'},
     "the tests of core_cases include lib/text/text.h (src/core/cases/cases_test.cpp:2) "
     "but neither DEPS nor TEST_DEPS lists lib_text"),
    ("test include not linked, through a test-only header",
     {"core/cases/test_world.h": '#include "core/cases/cases.h"\n#include "lib/text/text.h"\n'},
     "the tests of core_cases include lib/text/text.h (src/core/cases/test_world.h:2)"),
    ("TEST_DEPS entry unused", {"core/cases/cases_test.cpp": '#include "core/cases/test_world.h"\n'},
     "core_cases lists pendrel_cloud_fake in TEST_DEPS but its tests include nothing of it"),
    ("TEST_DEPS entry also in DEPS",
     {"commands/CMakeLists.txt": "pendrel_module(commands DEPS core_cases TEST_DEPS core_cases)\n",
      "commands/args_test.cpp": '#include "core/cases/cases.h"\n'},
     "commands lists core_cases in TEST_DEPS and in DEPS: once is enough"),
    ("library tested with the program",
     {"lib/text/CMakeLists.txt": "pendrel_module(lib_text TEST_DEPS core_db)\n",
      "lib/text/text_test.cpp": '#include "core/db/db.h"\n'},
     "the tests of lib_text include core/db/db.h (src/lib/text/text_test.cpp:1): a library is tested alone"),
]

# Trees that differ from the sound one and must still pass.
SOUND_TOO = [
    ("test code reaches up the layers", DB_TEST_REACHES_UP),
    ("a header without a source of its name in a library of listed sources",
     {"testing/fake_host.h": "", "core/cases/cases_test.cpp":
      '#include "core/cases/test_world.h"\n#include "testing/cloud_fake.h"\n#include "testing/fake_host.h"\n'}),
    ("includes in comments of other forms and of files outside src/",
     {"core/db/db.cpp": '#include "db.h"\n// #include "commands/args.h"\n#include "../../../outside.h"\n'}),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class CheckLayersTest(unittest.TestCase):
    def tree(self, changes=None, known=frozenset()):
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, {"outside.h": '#include "src/commands/args.h"\n'})
            root = os.path.join(tmp, "src")
            write_tree(root, {**SOUND, **(changes or {})})
            return check_layers.check(root, known)

    def test_sound_trees_pass(self):
        for name, changes in [("the sound tree", {})] + SOUND_TOO:
            with self.subTest(name):
                self.assertEqual(self.tree(changes), ([], []))

    def test_each_planted_fault_is_found(self):
        for name, changes, fault in FAULTS:
            with self.subTest(name):
                failing, _ = self.tree(changes)
                self.assertTrue(any(fault in f for f in failing), f"{fault!r} not in {failing}")

    def test_a_pending_fault_is_shown_without_failing_until_it_is_gone(self):
        planted = {"lib/text/CMakeLists.txt": "pendrel_module(lib_text TEST_DEPS core_db)\n",
                   "lib/text/text_test.cpp": '#include "core/db/db.h"\n'}
        failing, held = self.tree(planted, known={"lib_text tests reach core_db"})
        self.assertEqual(failing, [])
        self.assertEqual(len(held), 1)
        self.assertIn("a library is tested alone", held[0])

        # The include gone but the link left: the link is a fault of its own, not the pending one.
        for changes, faults in [({}, []),
                                ({"lib/text/CMakeLists.txt": planted["lib/text/CMakeLists.txt"]},
                                 ["lib_text lists core_db in TEST_DEPS but its tests include nothing of it"])]:
            failing, held = self.tree(changes, known={"lib_text tests reach core_db"})
            self.assertEqual(held, [])
            self.assertEqual(len(failing), 1 + len(faults), failing)
            self.assertIn('"lib_text tests reach core_db", which is no fault any more', failing[-1])
            for fault in faults:
                self.assertIn(fault, failing[0])

    def test_the_command_fails_on_a_fault_and_passes_a_sound_tree(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")
        for changes, code in [({}, 0), (FAULTS[1][1], 1)]:
            with tempfile.TemporaryDirectory() as tmp:
                write_tree(tmp, {**SOUND, **changes})
                run = subprocess.run(["bash", script, tmp], capture_output=True, text=True)
                self.assertEqual(run.returncode, code, run.stderr)
                if code:
                    self.assertIn("higher layer", run.stderr)


if __name__ == "__main__":
    unittest.main()
