"""With -D the archive is the only copy of a file: it must hold the file whole and give it back
as it was (data, name, mode, owner, times), be read back before anything is destroyed, and be no
easier to read than its source. Every case here is a fault that was seen for real, made again
for real: another process holding the file, a writer, a preloaded library that appends to the
source or flips a byte of the archive, a process limit, another user, a file system that ignores
case.

After each run the invariant of test_data_safety.py is checked: every byte of every source is in
a file or in an archive entry that reads back whole, and every archive at a final name passes
unzip -t.

    test_faithful_copy.py PATH_TO_VORDEX PATH_TO_FAILING_CALLS_LIBRARY [unittest arguments]
"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import test_data_safety as safety
from test_data_safety import Folder, temp_files, text
from archive_run import check_single_entry

NOBODY = 65534
AS_ROOT = os.geteuid() == 0


def as_nobody(command):
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *command]


def without_lease(command):
    """Root without CAP_LEASE: a lease on another user's file is refused, as for anyone who
    does not own it."""
    return ["setpriv", "--bounding-set=-lease", *command]


class Run(Folder):
    def vordex(self, *args, env=None, wrap=None, umask=None, fail=None, **extra_env):
        """Runs the program with no terminal; returns its exit code, report lines and standard
        error lines."""
        command = [safety.BINARY, *args]
        if wrap is not None:
            command = wrap(command)
        environment = dict(env or os.environ)
        if fail is not None or extra_env:
            environment.update(LD_PRELOAD=safety.FAILING_CALLS, **extra_env)
            environment["ASAN_OPTIONS"] = (environment.get("ASAN_OPTIONS", "") +
                                           ":verify_asan_link_order=0")
            if fail is not None:
                environment["VORDEX_FAIL"] = fail
        done = subprocess.run(command, cwd=self.folder, stdin=subprocess.DEVNULL,
                              capture_output=True, start_new_session=True, env=environment,
                              timeout=300, check=False,
                              preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        return (done.returncode, done.stdout.decode().splitlines(),
                done.stderr.decode().splitlines())

    def mode(self, name):
        return stat.S_IMODE(os.stat(self.folder / name).st_mode)


class InUse(Run):
    def test_a_file_another_program_has_open_is_neither_packed_nor_deleted(self):
        self.write("report.txt", b"")
        self.write("live.log", text(20000))
        self.write("done.log", text(30000, 1))
        before = self.snapshot()
        # A daemon with its log open, and the report piped through tee into the same folder.
        with open(self.folder / "live.log", "ab") as daemon:
            done = subprocess.run(["bash", "-o", "pipefail", "-c",
                                   f"'{safety.BINARY}' '*' -D | tee report.txt"],
                                  cwd=self.folder, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120, check=False)
            daemon.write(b"the daemon goes on writing\n")
        self.assertEqual(done.returncode, 0)
        report = done.stdout.decode().splitlines()
        self.assertIn("skipped live.log (another program has the file open)", report)
        self.assertIn("skipped report.txt (another program has the file open)", report)
        self.assertIn("deleted done.log", report)
        self.assertEqual((self.folder / "live.log").read_bytes(),
                         before["live.log"] + b"the daemon goes on writing\n")
        self.assertFalse((self.folder / "live.zip").exists())
        self.assertEqual((self.folder / "report.txt").read_bytes(), done.stdout)
        self.assert_nothing_lost(before)

    def test_a_writer_appending_all_the_time_loses_nothing(self):
        # A writer that opens the log once and appends every 0.3 ms, as a daemon does.
        writer = subprocess.Popen(
            [sys.executable, "-c",
             "import sys, time\n"
             "with open(sys.argv[1], 'ab', buffering=0) as log:\n"
             "    n = 0\n"
             "    while True:\n"
             "        log.write(b'line %d\\n' % n); n += 1; time.sleep(0.0003)\n",
             str(self.folder / "app.log")])
        self.processes.append(writer)
        time.sleep(0.2)
        for threads in ([], ["-T2"]):
            for _ in range(5):
                code, report, _ = self.vordex("app.log", "-D", "-1", *threads)
                self.assertEqual(code, 0)
                self.assertEqual(report[0], "skipped app.log (another program has the file open)")
        writer.kill()
        writer.wait()
        lines = (self.folder / "app.log").read_bytes().splitlines()
        self.assertEqual(lines, [b"line %d" % n for n in range(len(lines))])

    def test_an_open_during_the_sync_lets_go_at_once_and_keeps_the_file(self):
        self.write("app.log", text(200000))
        before = self.snapshot()
        started = time.monotonic()
        code, report, _ = self.vordex("app.log", "-D", VORDEX_APPEND=str(self.folder / "app.log"),
                                      VORDEX_APPEND_AT="fsync")
        # The open is this very process's, and still it had to wait for no lease.
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(code, 0)
        self.assertEqual(report[0], "skipped app.log (another program has the file open)")
        self.assertEqual((self.folder / "app.log").read_bytes(),
                         before["app.log"] + b"a line appended by another writer\n")
        self.assertEqual(temp_files(self.folder), [])
        self.assertFalse((self.folder / "app.zip").exists())

    @unittest.skipUnless(AS_ROOT, "needs root to drop CAP_LEASE")
    def test_without_a_lease_the_delete_is_checked_and_a_file_that_moved_is_written_back(self):
        # Another user's file: no lease for a process without CAP_LEASE.
        self.write("app.log", text(200000))
        os.chown(self.folder / "app.log", 4321, 4321)
        before = self.snapshot()
        code, report, errors = self.vordex(
            "app.log", "-D", wrap=without_lease, VORDEX_APPEND=str(self.folder / "app.log"),
            VORDEX_APPEND_AT="fsync")
        self.assertEqual(code, 2)
        self.assertEqual(report[0], "changed app.log -> app.zip (kept: the file changed while it "
                                    "was read)")
        appended = before["app.log"] + b"a line appended by another writer\n"
        self.assertTrue((self.folder / "app.log").read_bytes().startswith(appended))
        self.assert_nothing_lost(before)

        # Appended between the last look and the delete itself: written back, every byte.
        os.unlink(self.folder / "app.zip")
        self.write("app.log", before["app.log"])
        os.chown(self.folder / "app.log", 4321, 4321)
        os.chmod(self.folder / "app.log", 0o640)
        code, report, errors = self.vordex(
            "app.log", "-D", wrap=without_lease, VORDEX_APPEND=str(self.folder / "app.log"),
            VORDEX_APPEND_AT="unlinkat")
        self.assertEqual(code, 2)
        self.assertIn("its data was written back", report[0])
        self.assertEqual((self.folder / "app.log").read_bytes(), appended)
        status = os.stat(self.folder / "app.log")
        self.assertEqual((status.st_uid, stat.S_IMODE(status.st_mode)), (4321, 0o640))
        self.assertEqual(len(errors), 1, errors)
        self.assert_nothing_lost(before)


class Overwrite(Run):
    def test_overwrite_replaces_only_an_archive_of_the_same_file(self):
        self.write("app.log", text(5000, 1))
        self.write("app.txt", text(6000, 2))
        self.write("notes.zip", b"a file of the user's that only looks like an archive")
        self.write("notes.txt", text(7000, 3))
        code, report, _ = self.vordex("*", "-D")
        self.assertEqual(code, 0)
        self.assertIn("skipped app.txt (its archive name is one this run made)", report)
        before = self.snapshot()
        code, report, _ = self.vordex("*", "-D", "-O")
        self.assertEqual(code, 0)
        self.assertIn("skipped app.txt (the archive there holds another file)", report)
        self.assertIn("skipped notes.txt (what stands at the archive name is no ZIP archive)",
                      report)
        self.assertEqual(self.snapshot(), before)

    def test_the_files_standard_output_and_error_go_to_are_never_replaced(self):
        self.write("a.txt", text(5000))
        self.assertEqual(self.vordex("a.txt")[0], 0)
        with open(self.folder / "a.zip", "r+b") as report:
            done = subprocess.run([safety.BINARY, "a.txt", "-O"], cwd=self.folder,
                                  stdin=subprocess.DEVNULL, stdout=report,
                                  stderr=subprocess.DEVNULL, check=False, timeout=60)
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"skipped a.txt (the run's own output)",
                      (self.folder / "a.zip").read_bytes())

    def test_replacing_waits_for_the_new_archive_to_be_on_disk(self):
        self.older_archive("a.txt")
        self.write("a.txt", text(5000))
        before = self.snapshot()
        code, _, errors = self.vordex("a.txt", "-O", fail="fsync")
        self.assertEqual(code, 2)
        self.assertIn("Error closing file: Input/output error", errors[0])
        self.assertEqual(self.snapshot(), before)


@unittest.skipUnless(AS_ROOT and shutil.which("mount.exfat-fuse") and shutil.which("mkfs.exfat"),
                     "needs root, exfat-fuse and exfatprogs")
class CaseInsensitive(Run):
    """exFAT ignores letter case: Report.zip and report.zip are one file. Through FUSE it has
    neither RENAME_NOREPLACE nor links, so the last fallback of the commit is the one at work."""

    def setUp(self):
        super().setUp()
        image = self.folder / "exfat.img"
        with open(image, "wb") as out:
            out.truncate(64 << 20)
        subprocess.run(["mkfs.exfat", str(image)], check=True, capture_output=True)
        loop = subprocess.run(["losetup", "-f", "--show", str(image)], capture_output=True,
                              check=False)
        if loop.returncode != 0:
            self.skipTest("no loop device")
        device = loop.stdout.decode().strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device], check=False)
        mount = self.folder / "mnt"
        mount.mkdir()
        if subprocess.run(["mount.exfat-fuse", device, str(mount)], capture_output=True,
                          check=False).returncode != 0:
            self.skipTest("exfat-fuse cannot mount here")
        self.addCleanup(subprocess.run, ["umount", str(mount)], check=False)
        self.folder = mount

    def test_two_sources_never_end_in_one_archive(self):
        for round_number in range(10):
            for name in os.listdir(self.folder):
                os.unlink(self.folder / name)
            self.write("Report.txt", text(300000, round_number))
            self.write("report.log", text(200000, round_number + 100))
            before = self.snapshot()
            code, report, _ = self.vordex("*", "-O", "-D", "-T2")
            self.assertEqual(code, 0, report)
            self.assertEqual(sum(line.startswith("deleted ") for line in report), 1, report)
            self.assertEqual(sorted(os.listdir(self.folder)), ["Report.zip", "report.log"])
            self.assert_nothing_lost(before)


class Private(Run):
    def test_an_archive_is_no_easier_to_read_than_its_source(self):
        self.write("key.pem", b"-----BEGIN PRIVATE KEY-----\n" + text(3000))
        os.chmod(self.folder / "key.pem", 0o600)
        self.write("run.sh", b"#!/bin/sh\necho packed\n")
        os.chmod(self.folder / "run.sh", 0o755)
        self.write("shared.txt", text(4000))
        os.chmod(self.folder / "shared.txt", 0o664)
        for umask in (0o022, 0o000):
            with self.subTest(umask=oct(umask)):
                code, _, _ = self.vordex("*", "-O", umask=umask)
                self.assertEqual(code, 0)
                self.assertEqual(self.mode("key.zip"), 0o600)
                self.assertEqual(self.mode("run.zip"), 0o644)
                self.assertEqual(self.mode("shared.zip"), 0o664 & ~umask)

    def test_the_temporary_file_is_private_while_it_is_written(self):
        self.write("big.bin", safety.acgt(24 << 20, 9))
        process = self.start("big.bin", "-9")
        self.wait_for_temp(process)
        temp = temp_files(self.folder)[0]
        self.assertEqual(stat.S_IMODE(os.stat(self.folder / temp).st_mode), 0o600)
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=60)

    @unittest.skipUnless(AS_ROOT, "needs root to give files to other users")
    def test_as_root_the_archive_belongs_to_the_source_s_owner(self):
        self.write("alice.txt", text(3000))
        os.chown(self.folder / "alice.txt", 1001, 1002)
        os.chmod(self.folder / "alice.txt", 0o640)
        self.assertEqual(self.vordex("alice.txt")[0], 0)
        status = os.stat(self.folder / "alice.zip")
        self.assertEqual((status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)),
                         (1001, 1002, 0o640))

    @unittest.skipUnless(AS_ROOT, "needs root to plant another user's link")
    def test_root_does_not_follow_a_link_another_user_planted(self):
        secret = self.folder / "secret"
        secret.write_bytes(b"root's own secret\n")
        os.chmod(secret, 0o600)
        home = self.folder / "home"
        home.mkdir()
        os.chown(home, NOBODY, NOBODY)
        os.symlink(secret, home / "notes.txt")
        os.lchown(home / "notes.txt", NOBODY, NOBODY)
        os.symlink(secret, home / "mine.txt")  # root's own link: followed
        code, report, _ = self.vordex("home/*", "-R")
        self.assertEqual(code, 0)
        self.assertIn("skipped notes.txt (the link's owner is neither its target's nor root)",
                      report)
        self.assertFalse((home / "notes.zip").exists())
        self.assertEqual(self.mode("home/mine.zip"), 0o600)


class Restored(Run):
    def test_unzip_gives_back_mode_owner_time_and_name_in_any_time_zone(self):
        if shutil.which("unzip") is None:
            self.skipTest("unzip is not installed")
        files = {"key.pem": 0o600, "run.sh": 0o755, "ünï.log": 0o644}
        statuses = {}
        for number, (name, mode) in enumerate(files.items()):
            self.write(name, text(2000 + number, number))
            os.chmod(self.folder / name, mode)
            # An odd second, in summer: the DOS time would be a second off, and an hour in
            # another zone.
            stamp = time.mktime((2024, 7, 1, 12, 30, 41 + number * 2, 0, 0, -1))
            os.utime(self.folder / name, (stamp, stamp))
            statuses[name] = os.stat(self.folder / name)
        before = self.snapshot()
        code, _, _ = self.vordex("*", "-D")
        self.assertEqual(code, 0)
        for name, status in statuses.items():
            archive = self.folder / (os.path.splitext(name)[0] + ".zip")
            self.assertEqual(os.stat(archive).st_mtime, status.st_mtime)
        for zone in ("UTC", "Europe/Berlin"):
            with self.subTest(zone=zone):
                out = self.folder / ("out-" + zone.replace("/", "-"))
                out.mkdir()
                for archive in sorted(self.folder.glob("*.zip")):
                    subprocess.run(["unzip", "-qX", str(archive), "-d", str(out)], check=True,
                                   env=dict(os.environ, TZ=zone))
                for name, status in statuses.items():
                    restored = os.stat(out / name)
                    self.assertEqual((out / name).read_bytes(), before[name])
                    self.assertEqual(stat.S_IMODE(restored.st_mode), files[name])
                    self.assertEqual(restored.st_mtime, status.st_mtime)
                    self.assertEqual((restored.st_uid, restored.st_gid),
                                     (status.st_uid, status.st_gid))

    def test_every_entry_holds_the_unix_fields(self):
        for name, mode in (("notes.txt", 0o640), ("frozen.txt", 0o444)):
            self.write(name, text(5000))
            os.chmod(self.folder / name, mode)
            shutil.copy(self.folder / name, self.folder / (name + ".copy"))
        statuses = {name: os.stat(self.folder / name) for name in ("notes.txt", "frozen.txt")}
        self.assertEqual(self.vordex("*.txt", "-D")[0], 0)
        for name, status in statuses.items():
            check_single_entry(self, self.folder / name.replace(".txt", ".zip"),
                               self.folder / (name + ".copy"), name.encode(),
                               source_status=status)


class Verified(Run):
    def test_an_archive_that_does_not_read_back_destroys_nothing(self):
        self.write("notes.txt", text(100000))
        self.write("big.log", safety.acgt(6 << 20, 2))  # chunked with -T2
        self.older_archive("old.txt")
        self.write("old.txt", text(50000, 3))
        older = (self.folder / "old.zip").read_bytes()
        before = self.snapshot()
        code, report, errors = self.vordex("*.txt", "-D", fail="flip")
        self.assertEqual(code, 2)
        self.assertIn("failed notes.txt: Archive failed verification: the archive did not read "
                      "back as the file's data", report)
        self.assertEqual(len(errors), 1)
        code, report, errors = self.vordex("old.txt", "-O", fail="flip")
        self.assertEqual(code, 2)
        self.assertEqual((self.folder / "old.zip").read_bytes(), older)
        code, report, errors = self.vordex("big.log", "-D", "-T2", fail="flip")
        self.assertEqual(code, 2)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(temp_files(self.folder), [])


class Fallbacks(Run):
    def test_without_renameat2_or_links_the_commit_still_never_replaces(self):
        self.write("a.txt", text(5000))
        self.write("b.txt", text(6000))
        self.write("b.zip", b"someone else's file")
        before = self.snapshot()
        code, report, _ = self.vordex("*.txt", "-D", fail="norename2")
        self.assertEqual(code, 0)
        self.assertEqual(report[:3], ["zipped a.txt -> a.zip", "deleted a.txt",
                                      "skipped b.txt (ZIP already exists)"])
        self.assertEqual((self.folder / "b.zip").read_bytes(), before["b.zip"])
        self.assert_nothing_lost(before)

    def test_a_folder_that_cannot_be_synced_keeps_the_source(self):
        self.write("a.txt", text(5000))
        before = self.snapshot()
        code, report, errors = self.vordex("a.txt", "-D", fail="dirsync")
        self.assertEqual(code, 2)
        self.assertEqual(report[:2], ["zipped a.txt -> a.zip", "kept a.txt (not deleted: the "
                                      "archive's folder could not be synced: Input/output error)"])
        self.assertEqual(len(errors), 1)
        self.assert_nothing_lost(before)
        self.assertEqual((self.folder / "a.txt").read_bytes(), before["a.txt"])


class NothingSilent(Run):
    @unittest.skipUnless(AS_ROOT, "needs root to run as another user")
    def test_a_failed_delete_is_reported_and_a_read_only_file_kept_with_a_line(self):
        source = self.folder / "src"
        source.mkdir()
        (source / "a.txt").write_bytes(text(3000))
        (source / "ro.txt").write_bytes(text(4000))
        os.chmod(source / "ro.txt", 0o444)
        for path in (self.folder, source, source / "a.txt", source / "ro.txt"):
            os.chown(path, NOBODY, NOBODY)
        os.chmod(source, 0o555)  # its files cannot be deleted
        before = {name: (source / name).read_bytes() for name in ("a.txt", "ro.txt")}
        code, report, errors = self.vordex("src/*.txt", "-D", wrap=as_nobody)
        self.assertEqual(code, 2)
        self.assertIn("kept a.txt (not deleted: Permission denied)", report)
        self.assertIn("kept ro.txt (not deleted: the file is read-only)", report)
        self.assertEqual(errors, ["vordex: a.txt: Error deleting file: Permission denied"])
        for name, data in before.items():
            self.assertEqual((source / name).read_bytes(), data)

    @unittest.skipUnless(AS_ROOT, "needs root to run as another user")
    def test_files_and_folders_that_cannot_be_looked_at_are_failures(self):
        listable = self.folder / "listable"
        listable.mkdir()
        (listable / "a.txt").write_bytes(b"a")
        (listable / "inner").mkdir()
        tree = self.folder / "tree"
        for sub in ("closed", "peek"):
            (tree / sub).mkdir(parents=True)
            (tree / sub / "b.txt").write_bytes(b"b")
        (tree / "c.txt").write_bytes(b"c")
        for path in (self.folder, listable, tree, tree / "closed", tree / "peek", tree / "c.txt"):
            os.chown(path, NOBODY, NOBODY)
        os.chmod(listable, 0o444)  # its names can be read, its files not looked at
        os.chmod(tree / "closed", 0o333)  # not even read
        os.chmod(tree / "peek", 0o666)
        code, report, errors = self.vordex("listable/*.txt", wrap=as_nobody)
        self.assertEqual(code, 2)
        self.assertEqual(report[0], "failed a.txt: Error adding file to ZIP: Permission denied")
        code, report, errors = self.vordex("tree/*.txt", "-R", wrap=as_nobody)
        self.assertEqual(code, 2)
        self.assertIn("failed closed/: Error reading folder: Permission denied", report)
        self.assertIn("failed peek/b.txt: Error adding file to ZIP: Permission denied", report)
        self.assertIn("zipped c.txt -> c.zip", report)


class TemporaryFiles(Run):
    def test_a_leftover_is_removed_never_packed_and_a_live_one_left_alone(self):
        self.write("big.bin", safety.acgt(24 << 20, 3))
        process = self.start("big.bin", "-9")
        self.wait_for_temp(process)
        process.kill()
        process.wait()
        leftover = temp_files(self.folder)[0]
        # Another run is at work on a file of its own meanwhile: its temporary file is alive.
        self.write("other.bin", safety.acgt(24 << 20, 4))
        other = self.start("other.bin", "-9")
        while len(temp_files(self.folder)) < 2:
            self.assertIsNone(other.poll())
            time.sleep(0.005)
        live = [name for name in temp_files(self.folder) if name != leftover][0]
        code, report, _ = self.vordex("*", "-0")
        self.assertEqual(code, 0)
        self.assertIn(f"removed {leftover} (left over by an interrupted run)", report)
        self.assertNotIn(leftover, os.listdir(self.folder))
        self.assertIn(live, os.listdir(self.folder))
        self.assertFalse(any(name.endswith(".zip.zip") for name in os.listdir(self.folder)))
        other.send_signal(signal.SIGTERM)
        other.wait(timeout=60)

    def test_sigterm_with_workers_leaves_no_temporary_file(self):
        for number in range(40):
            self.write(f"f{number:02}.log", safety.acgt(256 << 10, number))
        for trial in range(100):
            process = self.start("*.log", "-T2", "-O", "-1")
            time.sleep(0.005 + (trial % 10) * 0.004)
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=60)
            self.assertEqual(temp_files(self.folder), [], f"trial {trial}")


class Threads(Run):
    @unittest.skipUnless(AS_ROOT, "a process limit binds only another user")
    def test_a_thread_limit_packs_on_with_the_threads_there_are(self):
        for number in range(4):
            self.write(f"f{number}.txt", text(20000, number))
        os.chown(self.folder, NOBODY, NOBODY)
        # The leak checker of an instrumented build needs a thread of its own at the exit.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        code, report, errors = self.vordex(
            "*.txt", "-T2", env=env,
            wrap=lambda command: as_nobody(["prlimit", "--nproc=1", *command]))
        self.assertEqual(code, 0, errors)
        self.assertEqual(sum(line.startswith("zipped ") for line in report), 4)
        self.assertEqual(len(errors), 1)
        self.assertIn("could not start 2 of 2 worker threads", errors[0])

    def test_names_of_one_file_come_out_as_in_a_run_in_turn(self):
        for _ in range(20):
            for name in os.listdir(self.folder):
                os.unlink(self.folder / name)
            self.write("a.txt", safety.acgt(5 << 20, 1))
            os.link(self.folder / "a.txt", self.folder / "b.txt")
            os.symlink("a.txt", self.folder / "c.txt")
            for name in ("d", "e", "f"):
                self.write(f"{name}.txt", text(1000))
            code, report, errors = self.vordex("*.txt", "-D", "-T2")
            self.assertEqual((code, errors), (0, []))
            self.assertEqual([line for line in report if not line.startswith("summary")],
                             ["zipped a.txt -> a.zip", "deleted a.txt",
                              "zipped b.txt -> b.zip", "deleted b.txt",
                              "zipped d.txt -> d.zip", "deleted d.txt",
                              "zipped e.txt -> e.zip", "deleted e.txt",
                              "zipped f.txt -> f.zip", "deleted f.txt"])


if __name__ == "__main__":
    for number in (signal.SIGHUP, signal.SIGQUIT, signal.SIGINT, signal.SIGPIPE):
        signal.signal(number, signal.SIG_DFL)
    safety.BINARY = os.path.abspath(sys.argv.pop(1))
    safety.FAILING_CALLS = os.path.abspath(sys.argv.pop(1))
    unittest.main()
