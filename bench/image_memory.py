"""What reading a large firmware file costs: fwflash --dry-run (the file
read, checked and placed, no port opened) on an Intel HEX file of 16-byte
records, one of 1-byte records at every other address, and an ELF file
whose second segment is 200 MB, each far larger than the 55,808 bytes of
the image; the peak resident set beside the file's size and the goal."""
import os
import re
import struct
import sys

from benchlib import BenchError, print_table, run_measured, verdict

GOAL_MB = 64.0
BASE = 0x08000000
FIRST = BASE + 0x200  # past the block 0 that is never sent


def add_arguments(parser):
    parser.add_argument("--image-mb", type=int, default=216, metavar="MB",
                        help="image memory: the size of the HEX file of 16-byte records "
                             "(default 216)")


def hex_line(kind, offset, data):
    record = bytes([len(data), offset >> 8 & 0xFF, offset & 0xFF, kind]) + data
    return ":%s%02X\n" % (record.hex().upper(), -sum(record) & 0xFF)


def write_hex(path, target_bytes, step, size):
    """Records of `size` bytes every `step` bytes from FIRST on, until the
    file holds `target_bytes`."""
    with open(path, "w") as f:
        written, address, upper = 0, FIRST, None
        data = bytes(range(1, size + 1))
        while written < target_bytes:
            if address >> 16 != upper:
                upper = address >> 16
                written += f.write(hex_line(4, 0, struct.pack(">H", upper)))
            written += f.write(hex_line(0, address & 0xFFFF, data))
            address += step
        f.write(hex_line(1, 0, b""))
    return os.path.getsize(path)


def write_elf(path, big_bytes):
    """A 64-bit ELF file without sections: 55,296 bytes at FIRST and a
    second loadable segment of `big_bytes` far past the image (sparse on
    disk, but read as any file is)."""
    code = bytes((i * 7 + 3) & 0xFF or 1 for i in range(55_296))
    phoff, phnum = 64, 2
    code_at = 0x1000
    big_at = code_at + len(code)
    header = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
    header += struct.pack("<HHIQQQIHHHHHH", 2, 0, 1, FIRST, phoff, 0, 0, 64, 56, phnum, 64, 0, 0)
    segments = struct.pack("<IIQQQQQQ", 1, 5, code_at, FIRST, FIRST, len(code), len(code), 0x1000)
    segments += struct.pack("<IIQQQQQQ", 1, 6, big_at, 0x20000000, 0x20000000, big_bytes,
                            big_bytes, 0x1000)
    with open(path, "wb") as f:
        f.write(header + segments)
        f.seek(code_at)
        f.write(code)
        f.truncate(big_at + big_bytes)
    return os.path.getsize(path)


def run(ctx, results):
    mb = ctx.options.image_mb
    print(f"bench: large firmware files ({mb} MB HEX, 56 MB HEX, 210 MB ELF) read by "
          "fwflash --dry-run ...", file=sys.stderr)
    files = [
        ("Intel HEX, 16-byte records", "records16.hex",
         lambda p: write_hex(p, mb * 1_000_000, 16, 16)),
        ("Intel HEX, 1-byte records, every other address", "records1.hex",
         lambda p: write_hex(p, 56 * 1_000_000, 2, 1)),
        ("ELF, a 200 MB second segment", "big.elf", lambda p: write_elf(p, 210_000_000 - 60_000)),
    ]
    rows = []
    for name, file_name, make in files:
        path = ctx.path(file_name)
        size = make(path)
        # GNU time's own child is the program, forked from a small process:
        # its maximum resident set is the program's alone, however short it
        # runs (a sampler can miss a run of a few milliseconds).
        err = ctx.path(file_name + ".err")
        m = run_measured(["/usr/bin/time", "-f", "peak_kb=%M", ctx.fwflash, "--dry-run", "--port",
                          "/dev/null", "--base", hex(BASE), path], err)
        if "would write" not in m.summary:
            raise BenchError(f"fwflash --dry-run {file_name} printed no plan: {m.summary}")
        with open(err) as f:
            peaks = re.findall(r"^peak_kb=(\d+)$", f.read(), re.M)
        if not peaks:
            raise BenchError(f"/usr/bin/time gave no peak for {file_name}")
        peak_mb = int(peaks[-1]) / 1024
        os.unlink(path)
        rows += [(f"{name}: {size / 1e6:.0f} MB file, peak RSS", f"{peak_mb:.1f} MB",
                  f"<= {GOAL_MB:.0f} MB: {verdict(peak_mb <= GOAL_MB)}"),
                 ("  read, checked and placed in", f"{m.wall_s:.2f} s", "")]
    print_table("image memory: fwflash --dry-run on files far larger than the image", rows)
    return {"rows": rows}
