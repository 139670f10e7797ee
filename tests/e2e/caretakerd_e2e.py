#!/usr/bin/python3
"""End-to-end tests of the real caretakerd program.

Usage: caretakerd_e2e.py SOURCE_DIR BINARY CASE [CASE ...]

Every case runs in namespaces of its own (mount, network and, for the host
name case, UTS): loopback is the only interface, tmpfs covers /etc/opt,
/var/opt, /var/log, /tmp, /dev/shm and /run (the single-instance lock), filled
from tests/e2e/fixture. Nothing
reaches the host's network or files. The cases given run in parallel; the
exit status is 0 when all of them pass, 77 (skipped) when not run as root.

The cases live in e2e_startup_cases.py, e2e_service_cases.py,
e2e_front_cases.py, e2e_discovery_cases.py, e2e_job_cases.py,
e2e_collection_cases.py, e2e_hostile_cases.py, e2e_request_cases.py and
e2e_tsan_cases.py (for a ThreadSanitizer build); what they share in
e2e_support.py.
"""
import os
import subprocess
import sys
import time
import traceback

import e2e_support as support
from e2e_support import Failure, SEGMENT, check_record_sources, log_texts, prepare_namespace
from e2e_startup_cases import *  # noqa: F401,F403
from e2e_service_cases import *  # noqa: F401,F403
from e2e_front_cases import *  # noqa: F401,F403
from e2e_discovery_cases import *  # noqa: F401,F403
from e2e_job_cases import *  # noqa: F401,F403
from e2e_collection_cases import *  # noqa: F401,F403
from e2e_hostile_cases import *  # noqa: F401,F403
from e2e_request_cases import *  # noqa: F401,F403
from e2e_tsan_cases import *  # noqa: F401,F403

# The exit code ctest reports as skipped (SKIP_RETURN_CODE in tests/CMakeLists.txt).
SKIPPED = 77


CASES = {
    "justinitshm": (case_justinitshm, {}),
    "argv": (case_argv, {}),
    "testwsdd": (case_testwsdd, {}),
    "testwsdd_fails": (case_testwsdd_fails, {"route": False}),
    "network_conf": (case_network_conf, {"route": False}),
    "network_conf_foreign_mac": (case_network_conf_foreign_mac, {"route": False}),
    "hostname": (case_hostname, {"uts": True}),
    "two_addresses": (case_two_addresses, {}),
    "nice": (case_nice, {}),
    "purge": (case_purge, {}),
    "port_taken": (case_port_taken, {}),
    "second_instance": (case_second_instance, {}),
    "fd_limit": (case_fd_limit, {}),
    "early_signal": (case_early_signal, {}),
    "session": (case_session, {}),
    "sigterm_download": (case_sigterm_download, {}),
    "sigterm_build": (case_sigterm_build, {}),
    "signals_while_stopping": (case_signals_while_stopping, {}),
    "tsan_stops": (case_tsan_stops, {}),
    "segment_attacks": (case_segment_attacks, {"sources": False}),
    "product_user": (case_product_user, {}),
    "front": (case_front, {}),
    "half_close": (case_half_close, {}),
    "discovery_sources": (case_discovery_sources, {}),
    "discovery": (case_discovery, {}),
    "discovery_characters": (case_discovery_characters, {}),
    "jobs_two_clients": (case_jobs_two_clients, {}),
    "jobs_fault_beside_work": (case_jobs_fault_beside_work, {}),
    "download_share": (case_download_share, {}),
    "job_table_full": (case_job_table_full, {}),
    "jobs_client_reset": (case_jobs_client_reset, {}),
    "status_answers_bounded": (case_status_answers_bounded, {}),
    "idle_records": (case_idle_records, {}),
    "collection_names_well_formed": (case_collection_names_well_formed, {}),
    "job_table_full_builds": (case_job_table_full_builds, {}),
    "bad_key": (case_bad_key, {}),
    "quota_build": (case_quota_build, {}),
    "stalled_download_timeout": (case_stalled_download_timeout, {}),
    "bad_characters": (case_bad_characters, {}),
    "request_read_once": (case_request_read_once, {}),
    "request_heads": (case_request_heads, {}),
    "request_charsets": (case_request_charsets, {}),
    "request_namespaces": (case_request_namespaces, {}),
    "request_xml": (case_request_xml, {}),
    "request_media_types": (case_request_media_types, {}),
    "request_mime_parts": (case_request_mime_parts, {}),
}


def inside(name):
    function, options = CASES[name]
    prepare_namespace(options.get("route", True))
    try:
        function()
        # Whatever the case left in the segment (one it attacks excepted).
        if options.get("sources", True) and os.path.exists(SEGMENT):
            check_record_sources(minimum=0)
    finally:
        if os.environ.get("E2E_DEBUG") and os.path.exists(SEGMENT):
            for text in log_texts()[-int(os.environ["E2E_DEBUG"]):]:
                print("log:", text[:300])


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "--inside":
        support.SOURCE_DIR, support.BINARY = sys.argv[2], sys.argv[3]
        try:
            inside(sys.argv[4])
        except Failure as e:
            print("FAIL %s: %s" % (sys.argv[4], e))
            return 1
        except Exception:
            traceback.print_exc()
            return 1
        return 0

    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    source, binary, names = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
    if os.geteuid() != 0:
        print("skipped: needs root (namespaces, ports, scheduling)")
        return SKIPPED
    running = []
    for name in names:
        flags = ["-m", "-n", "--propagation", "private"]
        if CASES[name][1].get("uts"):
            flags.append("-u")
        cmd = ["unshare"] + flags + ["/usr/bin/python3", os.path.abspath(__file__), "--inside",
                                     source, binary, name]
        running.append((name, time.time(), subprocess.Popen(cmd, stdout=subprocess.PIPE,
                                                            stderr=subprocess.STDOUT)))
    failed = 0
    for name, start, proc in running:
        output, _ = proc.communicate()
        ok = proc.returncode == 0
        failed += not ok
        print("%s %s (%.1f s)" % ("ok  " if ok else "FAIL", name, time.time() - start))
        if not ok or os.environ.get("E2E_DEBUG"):
            sys.stdout.write(output.decode(errors="replace"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
