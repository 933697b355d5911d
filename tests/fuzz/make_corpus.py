#!/usr/bin/env python3
"""Writes the fuzz seed corpora: small Ogg files shaped like the game's sounds
(corpus/), and tables to apply (corpus-table/).

Each Ogg seed steers the engine down one path (good record, no record, record
not legal, a comment packet laced by several values, one that runs onto the
next page, damaged pages, chained streams), and each table seed the reader
(each separator, quotes, line ends, empty rows, a byte order mark, a
name's bytes in JSON, refusals), so fuzzing starts from every branch. A table
seed's first byte chooses the size of the parts the fuzzer reads it in.
Run from anywhere:  python3 tests/fuzz/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
TABLE_OUT = os.path.join(HERE, "corpus-table")

REFERENCE_VENDOR = b"Xiph.Org libVorbis I 20050304"
GOOD_RECORD = bytes.fromhex("03000000 0000803F 0000C041 0000803F 80000008 0000C041")
ZERO_QUALITY = bytes(4) + GOOD_RECORD[4:]


def _crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


CRC_TABLE = _crc_table()


def ogg_crc(data):
    crc = 0
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC_TABLE[((crc >> 24) ^ b) & 0xFF]
    return crc


def lacing(length, ends=True):
    """Lacing values for one packet (or its part on this page)."""
    if not ends:
        assert length % 255 == 0, "a packet that goes on fills its last segment"
    values = [255] * (length // 255)
    if ends:
        values.append(length % 255)
    return values


def page(body_parts, flags=0, granule=0, serial=0x54574B31, seq=0, crc_ok=True):
    """body_parts: list of (bytes, ends_here)."""
    segs, body = [], b""
    for data, ends in body_parts:
        segs += lacing(len(data), ends)
        body += data
    assert len(segs) <= 255
    head = b"OggS" + struct.pack("<BBqIIIB", 0, flags, granule, serial, seq, 0, len(segs))
    raw = head + bytes(segs) + body
    crc = ogg_crc(raw)
    if not crc_ok:
        crc ^= 0x00A5A500
    return raw[:22] + struct.pack("<I", crc) + raw[26:]


def ident_packet(channels=1, rate=8000):
    return (b"\x01vorbis" + struct.pack("<IBIiii", 0, channels, rate, 0, 32000, 0)
            + b"\xb8\x01")


def comment_packet(vendor, comments):
    out = b"\x03vorbis" + struct.pack("<I", len(vendor)) + vendor
    out += struct.pack("<I", len(comments))
    for c in comments:
        out += struct.pack("<I", len(c)) + c
    return out + b"\x01"


def setup_packet(size=60):
    return b"\x05vorbis" + bytes((i * 7) & 0xFF for i in range(size - 7))


def audio_packet(n, size=40):
    return bytes([(2 * n) & 0xFE]) + bytes((n + i) & 0xFF for i in range(size - 1))


def stream(comment, serial=0x54574B31, pages_ok=True, audio_pages=2):
    """Identification page, comment + setup page, audio pages; EOS on the last."""
    out = page([(ident_packet(), True)], flags=0x02, serial=serial, seq=0)
    out += page([(comment, True), (setup_packet(), True)], serial=serial, seq=1,
                crc_ok=pages_ok)
    for n in range(audio_pages):
        last = n == audio_pages - 1
        out += page([(audio_packet(n), True), (audio_packet(n + 1), True)],
                    flags=0x04 if last else 0, granule=256 * (n + 1), serial=serial,
                    seq=2 + n, crc_ok=pages_ok or n != 0)
    return out


def seeds():
    yield "good_reference", stream(comment_packet(REFERENCE_VENDOR, [GOOD_RECORD]))
    yield "good_other_vendor", stream(comment_packet(b"tarnwick test", [GOOD_RECORD]))
    yield "no_comments", stream(comment_packet(REFERENCE_VENDOR, []))
    yield "text_comments", stream(comment_packet(b"tone maker",
                                                 [b"TITLE=tone", b"ARTIST=nobody"]))
    yield "not_legal", stream(comment_packet(REFERENCE_VENDOR, [ZERO_QUALITY]))
    yield "record_plus_one", stream(comment_packet(b"v", [GOOD_RECORD, b"X=1"]))
    # A comment packet of 255 bytes and more takes several lacing values.
    yield "long_comment", stream(comment_packet(b"long", [b"DESCRIPTION=" + b"a" * 300]))
    # Wrong checksums, a page with no segments and a cut-off page after the end.
    bad = stream(comment_packet(b"damaged", [ZERO_QUALITY]), pages_ok=False)
    bad += b"OggS" + struct.pack("<BBqIIIB", 0, 0, -1, 0x54574B31, 9, 0, 0)
    bad += b"OggS\x00\x00\x01\x02\x03\x04"
    yield "damaged", bad
    # Two streams back to back: each comment header is rebuilt.
    yield "chained", (stream(comment_packet(b"one", [b"A=1"]), serial=1, audio_pages=1)
                      + stream(comment_packet(b"two", []), serial=2, audio_pages=1))
    # The comment packet goes on over the next page (continuation flag set there).
    packet = comment_packet(b"split", [b"NOTE=" + b"b" * 400])
    split = page([(ident_packet(), True)], flags=0x02, seq=0)
    split += page([(packet[:255], False)], granule=-1, seq=1)
    split += page([(packet[255:], True), (setup_packet(), True)], flags=0x01, seq=2)
    split += page([(audio_packet(0), True)], flags=0x04, granule=256, seq=3)
    yield "split_comment", split
    # Another stream's page before the comment page puts the comment header
    # past the first 255 bytes, where only the pages lead to it; its record
    # runs from one page into the next.
    other = page([(b"o" * 180, True)], flags=0x02, serial=7, seq=0)
    packet = comment_packet(b"v" * 236, [GOOD_RECORD])
    far = page([(ident_packet(), True)], flags=0x02, seq=0) + other
    far += page([(packet[:255], False)], granule=-1, seq=1)
    far += page([(packet[255:], True), (setup_packet(), True)], flags=0x01, seq=2)
    far += page([(audio_packet(0), True)], flags=0x04, granule=256, seq=3)
    yield "far_comment", far
    # A muxer that packs: the identification, comment and setup headers and
    # the first audio packets on one page.
    packed = page([(ident_packet(), True), (comment_packet(b"packed", [b"T=1"]), True),
                   (setup_packet(), True), (audio_packet(0), True)], flags=0x02, seq=0)
    packed += page([(audio_packet(1), True)], flags=0x04, granule=512, seq=1)
    yield "packed_headers", packed
    # A packed page full to its 255 lacing values: the new comment packet
    # takes one value more, and the audio packets after the setup header go
    # to a page of their own.
    full = [(ident_packet(), True), (comment_packet(b"f" * 220, []), True), (setup_packet(), True)]
    full += [(bytes([2 * n & 0xFE]), True) for n in range(252)]
    packed_full = page(full, flags=0x02, seq=0)
    packed_full += page([(audio_packet(1), True)], flags=0x04, granule=512, seq=1)
    yield "packed_full_page", packed_full


HEADER = b"file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance"
JSON_ROW = (b'{"file":"a.ogg","quality":3,"min_distance":1,"max_distance":24,"base_volume":1,'
            b'"sound_type":"0x08000080","max_ai_distance":24}')


def table_seeds():
    """Tables to apply, one path of the reader each."""
    yield "csv_crlf", HEADER + b"\r\na.ogg,3,1,24,1,0x08000080,24\r\nb.ogg,,,,,,\r\n"
    yield "csv_semicolon", HEADER.replace(b",", b";") + b"\na.ogg;3;0,5;24;1;World ambient;24\n"
    yield "csv_tab_cr", HEADER.replace(b",", b"\t") + b"\ra.ogg\t3\t1\t24\t0,8\t134217856\t24\r"
    yield "csv_quotes", (b"\xef\xbb\xbfFile,Quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance,vendor"
                         b'\r\n"a ""b"",\r\nc.ogg",3,1,24,1,0x08000080,24,"=x"\r\n\'+1.ogg,,,,,,,\r\n,,,,,,,\r\n')
    yield "csv_refused", HEADER + b"\na.ogg,3,30,24,1,0,24\n\"b,3\n"
    yield "json_rows", b"[\n" + JSON_ROW + b",\n" + JSON_ROW.replace(b'"file":"a.ogg"',
                                                                  b'"file":"b\\u00e9","file_bytes":"62e9"') + b"\n]\n"
    yield "json_nested", b'[{"file":"a.ogg","quality":null,"x":{"y":[1,2,{"z":true}]},"min_distance":null}]'
    yield "json_refused", b'[{"file":"a\\u0000","quality":3}, 7]'


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds():
        assert 255 <= len(data) < 2048, (name, len(data))
        with open(os.path.join(OUT, name + ".ogg"), "wb") as f:
            f.write(data)
        print(f"{name}.ogg {len(data)} bytes")
    os.makedirs(TABLE_OUT, exist_ok=True)
    for k, (name, text) in enumerate(table_seeds()):
        # Parts of 1 to 7 bytes, a different size for each seed.
        data = bytes([k % 7]) + text
        with open(os.path.join(TABLE_OUT, name + (".json" if name.startswith("json") else ".csv")), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
