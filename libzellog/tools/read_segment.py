#!/usr/bin/python3
"""Prints the records of a BrixLog shared-memory log, oldest first.

Usage: read_segment.py [--follow] [--raw] NAME
  NAME     the log's name as given to shm_open, with or without the leading
           "/" (e.g. MaintenanceServerLog1), or the path of a copied segment
  --follow after the records present, keep printing new ones as they come
           (Ctrl-C ends)
  --raw    the machine-readable form: one header line, then per record
           "lap offset type code thread event-time write-time text"

One record per line: the event time in local ISO-8601 with microseconds, the
writing thread, the code and the record's text (the service's texts begin
with their level, e.g. "Warning: ..."). Line breaks inside a text are shown
as "\\n".

The log may be written while it is read. The reader copies the segment and
re-reads the write offset and the wrap count: when the writer wrapped
meanwhile, or a record was being finished, it copies again. When the writer
keeps disturbing every try, it prints the records it could still vouch for and
says so on standard error.

Exit status: 0 all records printed; 1 error (one line on standard error);
2 only the salvaged records printed.
"""
import datetime
import mmap
import os
import struct
import sys
import time

PROGRAM = "read_segment"
MAGIC = 0x42524958  # "XIRB"
BUSY = 0x42454540   # "@EEB"
HEADER_SIZE = 144
HEADER = struct.Struct("<IiiiiiiidddBB")  # offsets 0..57
RECORD = struct.Struct("<Iiddii")         # 32-byte record head
POSITION = struct.Struct("<ii")           # write offset, wrap count at 20
TRIES = 20
FOLLOW_INTERVAL = 0.2


class SegmentError(Exception):
    """The log cannot be read at all (missing, no permission, not a log)."""


def read_record(seg, area, at, limit):
    """Returns (record dict, None) or (None, error)."""
    state, rtype, event, written, padded, code = RECORD.unpack_from(seg, area + at)
    if padded < 48 or padded % 16 or at + padded > limit:
        return None, "bad padded length %d at %d" % (padded, at)
    start = area + at + 32
    end = area + at + padded - 4
    nul = seg.find(b"\0", start, end)
    if nul < 0:
        return None, "text not terminated at %d" % at
    if any(seg[nul:end]):
        return None, "fill not zero at %d" % at
    text = seg[start:nul]
    if (len(text) + 52) & ~15 != padded:
        return None, "padded length does not match the text at %d" % at
    thread, = struct.unpack_from("<I", seg, end)
    return dict(state=state, offset=at, padded=padded, type=rtype, code=code, thread=thread,
                event=event, written=written, text=text), None


def parse_header(seg):
    if len(seg) < HEADER_SIZE:
        raise ValueError("shorter than the header")
    (magic, mask, version, data, size, write, wraps, _reserved,
     scale, created, last, idle, dnd) = HEADER.unpack_from(seg, 0)
    if magic != MAGIC:
        raise ValueError("header not ready")
    if data < HEADER_SIZE or size < 48 or size % 16 or data + size > len(seg):
        raise ValueError("geometry does not fit the segment")
    if write < 0 or write % 16 or write > size - 4:
        raise ValueError("write offset out of range")
    pid, = struct.unpack_from("<q", seg, 112)
    return dict(mask=mask, version=version, data=data, size=size, write=write, wraps=wraps,
                created=created, last=last, idle=idle, dnd=dnd, pid=pid)


def newest_lap(seg, h, moved=False):
    """Records from the area start up to the write offset; (records, error).

    moved: the writer went on after the copy's header was taken, so the
    record at the write offset may already be complete."""
    records, at = [], 0
    while at < h["write"]:
        rec, err = read_record(seg, h["data"], at, h["write"])
        if err:
            return records, err
        if rec["state"] != MAGIC:
            return records, "incomplete record at %d" % at
        records.append(rec)
        at += rec["padded"]
    marker = struct.unpack_from("<I", seg, h["data"] + h["write"])[0]
    if marker != BUSY and not (moved and marker == MAGIC):
        return records, "no busy marker at the write offset"
    return records, None


def previous_lap(seg, h, after):
    """The previous lap's records behind offset `after`.

    The record that straddled the write offset lost its head: the lap is the
    first chain that runs to the area end or into the zeroed tail."""
    data, size = h["data"], h["size"]
    if not h["wraps"]:
        return []
    for start in range(after + 16 - after % 16, size, 16):
        if struct.unpack_from("<I", seg, data + start)[0] != MAGIC:
            continue
        chain, at = [], start
        while at < size:
            if struct.unpack_from("<I", seg, data + at)[0] == 0:
                if any(seg[data + at:data + size]):
                    break
                at = size
                break
            rec, err = read_record(seg, data, at, size)
            if err or rec["state"] != MAGIC:
                break
            chain.append(rec)
            at += rec["padded"]
        if at == size:
            return chain
    return []


def parse(seg):
    """Returns (header, previous lap, newest lap); ValueError when damaged."""
    h = parse_header(seg)
    newest, err = newest_lap(seg, h)
    if err:
        raise ValueError(err)
    return h, previous_lap(seg, h, h["write"]), newest


class Segment:
    """The log mapped read-only. Refresh() maps it again when it was replaced
    or its size changed, so that a copy never reads past its end."""

    def __init__(self, name):
        if "/" in name.lstrip("/"):
            self.path = name                  # a copied segment file
        else:
            self.path = os.path.join("/dev/shm", name.lstrip("/"))
        self.name, self.file, self.mm = name, None, None
        self.refresh()

    def refresh(self):
        try:
            if self.file is None or os.stat(self.path).st_ino != os.fstat(self.file.fileno()).st_ino:
                self.close()
                self.file = open(self.path, "rb")
            length = os.fstat(self.file.fileno()).st_size
            if length < HEADER_SIZE:
                raise SegmentError("%s is not a log segment (only %d bytes)" % (self.path, length))
            if self.mm is None or len(self.mm) != length:
                if self.mm is not None:
                    self.mm.close()
                self.mm = mmap.mmap(self.file.fileno(), 0, prot=mmap.PROT_READ)
        except FileNotFoundError:
            raise SegmentError("no log named %s (%s does not exist)" % (self.name, self.path))
        except PermissionError:
            raise SegmentError("no permission to read %s" % self.path)
        except IsADirectoryError:
            raise SegmentError("%s is a folder, not a log segment" % self.path)
        except OSError as e:
            raise SegmentError("cannot read %s: %s" % (self.path, e.strerror or e))
        return self.mm

    def close(self):
        if self.mm is not None:
            self.mm.close()
        if self.file is not None:
            self.file.close()
        self.file, self.mm = None, None


def snapshot(segment, tries=TRIES):
    """Copies the segment and keeps the copy when the writer did not wrap
    meanwhile.

    The header is copied first, so the records up to its write offset were
    complete before the copy began, and a writer that stays in its lap only
    writes behind that offset: the newest lap of the copy is sound. What it
    wrote during the copy may be torn in the copy, so the previous lap is only
    looked for behind the write offset read after the copy.

    Returns (header, previous, newest, complete). complete is False when every
    try was disturbed and only the records that could be vouched for are
    returned. Raises SegmentError when the segment is not a log."""
    last_error = None
    for attempt in range(tries):
        if attempt:
            time.sleep(0.001 * min(attempt, 5))
        mm = segment.refresh()
        seg = mm[:]                           # the header is copied first
        try:
            h = parse_header(seg)
        except ValueError as e:
            last_error = e
            continue
        write, wraps = POSITION.unpack_from(mm, 20)
        if wraps != h["wraps"] or not h["write"] <= write <= h["size"] - 4:
            continue                          # the writer wrapped: copy again
        newest, err = newest_lap(seg, h, moved=write != h["write"])
        if err:
            last_error = err                  # a record was being finished
            continue
        return h, previous_lap(seg, h, write), newest, True
    # Salvage from one more copy: the newest lap up to the first broken
    # record, and the previous lap only behind everything the writer touched.
    mm = segment.refresh()
    seg = mm[:]
    try:
        h = parse_header(seg)
    except ValueError:
        raise SegmentError("not a readable log segment (%s)" % last_error)
    newest, _ = newest_lap(seg, h, moved=True)
    write, wraps = POSITION.unpack_from(mm, 20)
    previous = []
    if wraps == h["wraps"] and h["write"] <= write <= h["size"] - 4:
        previous = previous_lap(seg, h, write)
    return h, previous, newest, False


def iso_time(t):
    try:
        return datetime.datetime.fromtimestamp(t).astimezone().isoformat(timespec="microseconds")
    except (OverflowError, OSError, ValueError):
        return "%.6f" % t


def format_record(r):
    text = r["text"].decode("utf-8", "backslashreplace")
    text = text.replace("\r", "\\r").replace("\n", "\\n")
    return "%s %08x %d %s" % (iso_time(r["event"]), r["thread"], r["code"], text)


def format_raw(lap, r):
    return "%s %d 0x%x %d %08x %.6f %.6f %s" % (
        lap, r["offset"], r["type"], r["code"], r["thread"], r["event"],
        r["written"], r["text"].decode("latin-1"))


def salvage_note(previous, newest):
    return ("%s: the log kept changing while it was read; printed the %d records "
            "that could be salvaged\n" % (PROGRAM, len(previous) + len(newest)))


def print_once(segment, raw):
    h, previous, newest, complete = snapshot(segment)
    out = []
    if raw:
        out.append("header mask=%(mask)d version=%(version)d size=%(size)d write=%(write)d "
                   "wraps=%(wraps)d pid=%(pid)d idle=%(idle)d dnd=%(dnd)d" % h)
        for lap, records in (("previous", previous), ("newest", newest)):
            out.extend(format_raw(lap, r) for r in records)
    else:
        out.extend(format_record(r) for r in previous + newest)
    if out:
        sys.stdout.write("\n".join(out) + "\n")
    sys.stdout.flush()
    if not complete:
        sys.stderr.write(salvage_note(previous, newest))
        return 2
    return 0


def follow(segment, raw):
    """Prints every record once, oldest first, polling the header."""
    created, last_key, last_end = None, None, None
    while True:
        h, previous, newest, _ = snapshot(segment)
        if h["created"] != created:           # a new segment: start over
            created, last_key, last_end = h["created"], None, None
        keyed = [((h["wraps"] - 1, r["offset"]), "previous", r) for r in previous]
        keyed += [((h["wraps"], r["offset"]), "newest", r) for r in newest]
        fresh = [k for k in keyed if last_key is None or k[0] > last_key]
        if fresh and last_end is not None and fresh[0][0] > last_end and \
                fresh[0][0] != (last_end[0] + 1, 0):
            sys.stderr.write("%s: records were overwritten before they could be read\n" % PROGRAM)
        if fresh:
            sys.stdout.write("".join(
                (format_raw(lap, r) if raw else format_record(r)) + "\n" for _, lap, r in fresh))
            sys.stdout.flush()
            last_key = fresh[-1][0]
            last_end = (last_key[0], last_key[1] + fresh[-1][2]["padded"])
        time.sleep(FOLLOW_INTERVAL)


def main(argv):
    args = argv[1:]
    follow_mode = "--follow" in args or "-f" in args
    raw = "--raw" in args
    names = [a for a in args if a not in ("--follow", "-f", "--raw")]
    if "-h" in args or "--help" in args:
        sys.stdout.write(__doc__)
        return 0
    if len(names) != 1 or names[0].startswith("-"):
        sys.stderr.write("%s: usage: read_segment.py [--follow] [--raw] NAME (e.g. MaintenanceServerLog1)\n"
                         % PROGRAM)
        return 1
    try:
        segment = Segment(names[0])
        try:
            return follow(segment, raw) if follow_mode else print_once(segment, raw)
        finally:
            segment.close()
    except SegmentError as e:
        sys.stderr.write("%s: %s\n" % (PROGRAM, e))
        return 1
    except KeyboardInterrupt:
        return 0
    except BrokenPipeError:
        # The reader of our output went away (e.g. "| head"): not an error.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
