# Writes a recorder-like program stream with a map from elementary streams:
# mkps.py out video.es videotype(hex) h265(0/1) [aac.adts] [alaw.raw]
import sys, struct
out, ves, vtype, h265 = sys.argv[1], sys.argv[2], int(sys.argv[3], 16), sys.argv[4] == '1'
aac = open(sys.argv[5], 'rb').read() if len(sys.argv) > 5 and sys.argv[5] != '-' else b''
alaw = open(sys.argv[6], 'rb').read() if len(sys.argv) > 6 else b''
es = open(ves, 'rb').read()

def units(b):
    # access units split at the delimiters (H.264 type 9, H.265 type 35)
    starts = []
    i = 0
    while True:
        i = b.find(b'\x00\x00\x01', i)
        if i < 0: break
        t = (b[i+3] >> 1) & 0x3F if h265 else b[i+3] & 0x1F
        if (h265 and t == 35) or (not h265 and t == 9):
            s = i - 1 if i > 0 and b[i-1] == 0 else i
            starts.append(s)
        i += 3
    starts.append(len(b))
    return [b[starts[k]:starts[k+1]] for k in range(len(starts)-1)]

def pack():
    return bytes([0,0,1,0xBA,0x44,0,4,0,4,1,0,0x60,0x1B,0xF8])

def pes(sid, payload, pts):
    h = bytearray([0,0,1,sid,0,0,0x80, 0x80 if pts >= 0 else 0, 5 if pts >= 0 else 0])
    if pts >= 0:
        h += bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, ((pts >> 14) & 0xFE) | 1, (pts >> 7) & 0xFF, ((pts << 1) & 0xFE) | 1])
    h += payload
    n = len(h) - 6
    h[4], h[5] = n >> 8, n & 0xFF
    return bytes(h)

def psmap():
    entries = bytes([vtype, 0xE0, 0, 0])
    if aac: entries += bytes([0x0F, 0xC0, 0, 0])
    if alaw: entries += bytes([0x90, 0xC1, 0, 0])
    m = bytearray([0,0,1,0xBC,0,0,0xE0,0xFF,0,0]) + struct.pack('>H', len(entries)) + entries + bytes(4)
    n = len(m) - 6
    m[4], m[5] = n >> 8, n & 0xFF
    return bytes(m)

def adts(b):
    fr = []
    i = 0
    while i + 7 <= len(b):
        n = ((b[i+3] & 3) << 11) | (b[i+4] << 3) | (b[i+5] >> 5)
        if n < 7: break
        fr.append(b[i:i+n]); i += n
    return fr

au = units(es)
af = adts(aac)
gf = [alaw[i:i+320] for i in range(0, len(alaw), 320)]
ps = bytearray(pack() + psmap())
na = ng = 0
for k, u in enumerate(au):
    pts = 90000 + 3600 * k
    while na < len(af) and 90000 + 1920 * na <= pts:
        ps += pack() + pes(0xC0, af[na], 90000 + 1920 * na); na += 1
    while ng < len(gf) and 90000 + 3600 * ng <= pts:
        ps += pack() + pes(0xC1, gf[ng], 90000 + 3600 * ng); ng += 1
    for off in range(0, len(u), 3000):
        ps += pack()
        if off == 0 and k % 8 == 0: ps += psmap()
        ps += pes(0xE0, u[off:off+3000], pts if off == 0 else -1)
ps += b'\x00\x00\x01\xB9'
open(out, 'wb').write(ps)
