#!/usr/bin/python3
"""Prints the records of a BrixLog shared-memory segment, oldest first.

Usage: read_segment.py NAME   (NAME as given to shm_open, e.g. /zt_1_0)

Output: one header line, then one line per record:
  lap offset type code thread event-time write-time text
Exit status 0 when both laps parse, 1 when the segment is damaged.
"""
import mmap
import os
import struct
import sys

MAGIC = 0x42524958  # "XIRB"
BUSY = 0x42454540   # "@EEB"
HEADER = struct.Struct("<IiiiiiiidddBB")  # offsets 0..57
RECORD = struct.Struct("<Iiddii")         # 32-byte record head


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


def parse(seg):
    if len(seg) < 144:
        raise ValueError("shorter than the header")
    (magic, mask, version, data, size, write, wraps, _reserved,
     scale, created, last, idle, dnd) = HEADER.unpack_from(seg, 0)
    if magic != MAGIC:
        raise ValueError("header not ready")
    if data < 144 or size < 48 or size % 16 or data + size > len(seg):
        raise ValueError("geometry does not fit the segment")
    if write < 0 or write % 16 or write > size - 4:
        raise ValueError("write offset out of range")
    pid, = struct.unpack_from("<q", seg, 112)
    header = dict(mask=mask, version=version, size=size, write=write, wraps=wraps,
                  created=created, last=last, idle=idle, dnd=dnd, pid=pid)

    newest = []
    at = 0
    while at < write:
        rec, err = read_record(seg, data, at, write)
        if err:
            raise ValueError(err)
        if rec["state"] != MAGIC:
            raise ValueError("incomplete record at %d" % at)
        newest.append(rec)
        at += rec_len(rec)
    if struct.unpack_from("<I", seg, data + write)[0] != BUSY:
        raise ValueError("no busy marker at the write offset")

    previous = []
    if wraps:
        # The record that straddled the write offset lost its head: look for
        # the first chain that runs to the area end or into the zeroed tail.
        for start in range(write + 16, size, 16):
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
                at += rec_len(rec)
            if at == size:
                previous = chain
                break
    return header, previous, newest


def rec_len(rec):
    return rec["padded"]


def main():
    name = sys.argv[1].lstrip("/")
    with open(os.path.join("/dev/shm", name), "rb") as f:
        seg = bytes(mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ))
    try:
        header, previous, newest = parse(seg)
    except ValueError as e:
        print("damaged: %s" % e)
        return 1
    print("header mask=%(mask)d version=%(version)d size=%(size)d write=%(write)d "
          "wraps=%(wraps)d pid=%(pid)d idle=%(idle)d dnd=%(dnd)d" % header)
    for lap, records in (("previous", previous), ("newest", newest)):
        for r in records:
            print("%s %d 0x%x %d %08x %.6f %.6f %s" % (
                lap, r["offset"], r["type"], r["code"], r["thread"], r["event"],
                r["written"], r["text"].decode("latin-1")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
