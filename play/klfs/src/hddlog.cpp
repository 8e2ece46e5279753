// HDD log: a ring of text lines in a partition's reserved clusters with a two-copy
// header (current offset, overwrites, index).
#include "KlfsBytes.h"
#include "KlfsInternal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace klplay {

namespace {

// More than two sectors are required because the two header copies fill the first two, so at least
// one sector is left for text.
bool log_usable(const kl_driver* d)
{
    return d && d->p.error_flag == 0 && d->p.total_clus != 0 && d->p.hdd_log_offset != 0 && d->p.hdd_log_size > 2 &&
           d->p.hdd_log_fault == 0;
}

uint64_t log_sector(const kl_driver* d) { return kl_abs(d, d->p.hdd_log_offset); }
// The size counts the header sectors too, so it compares directly with the stored offsets, which
// run from the start of the log area.
uint64_t log_bytes(const kl_driver* d) { return uint64_t(d->p.hdd_log_size) * 512; }

// Text goes to the log area at a byte offset through the byte access of the block cache
// (written through at once); the bytes written.
size_t log_write(kl_driver* d, uint64_t off, const char* src, size_t len)
{
    return size_t(kl_write_bytes(int(kl_dev_of(d)), log_sector(d) * 512 + off, src, len));
}

// The log's own reader: the rest of the first sector, then whole sectors, until the
// piece is complete.
size_t log_read(kl_driver* d, uint64_t off, char* dst, size_t len)
{
    // Each pass asks for at most 512 bytes and goes on by what it got. Offset 1500 is sector 2 of
    // the log, byte 476, since 1500 = 2 * 512 + 476. A read of 0 bytes ends the loop, and the
    // short count tells the caller.
    size_t done = 0;
    while (done < len) {
        const uint64_t at = off + done;
        const uint32_t n = kl_read_bytes_at_sector(int(kl_dev_of(d)), log_sector(d) + at / 512, uint32_t(at % 512),
                                                   dst + done, uint32_t(std::min<size_t>(len - done, 512)));
        if (n == 0) {
            kl_printf("ASSERT: %s,%d\n", ".\\Src\\hddlog", done == 0 ? 135 : 145);
            break;
        }
        done += n;
    }
    return done;
}

} // namespace

// Returns 0 whether the line was written or dropped, so callers can't tell the two apart. The
// header buffer has to be put back on each early exit once keydata_read has delivered it.
int hddlog_append_text(kl_driver* d, const char* category, const char* message)
{
    if (!log_usable(d) || !category || !message) {
        return 0;
    }
    uint32_t dev = kl_dev_of(d);
    uint64_t h = log_sector(d);
    kl_buffer_head* bh = keydata_read(dev, h, h + 1, 2);
    if (!bh) {
        // The fault makes log_usable refuse further appends to this partition for as long as it
        // stays set.
        d->p.hdd_log_fault = 2;
        d->p.hdd_log_fault_pending = 1;
        return 0;
    }
    if (d->p.hdd_log_fault) {
        blk_put(bh);
        return 0;
    }
    if (ReadLe32(bh->data + 508) != KL_CHECK_FLAG) {
        kl_printf("hddlog_append check flag error, dev %d, part %d, hdd_log_offset %d\n", int(d->p.dev),
                  int(d->p.part), int(d->p.hdd_log_offset));
        blk_put(bh);
        return 0;
    }
    // The limit leaves 256 bytes of the line buffer for the prefix and the newline.
    if (std::strlen(message) > 1792) {
        blk_put(bh);
        return 0;
    }
    uint32_t cur = ReadLe32(bh->data), over = ReadLe32(bh->data + 4), index = ReadLe32(bh->data + 8);
    kl_time now = 0;
    kl_time_now(&now);
    char line[2048];
    int len = std::snprintf(line, sizeof line, "[WIN32 HDDLOG][%d][%d-%d-%d %d:%d:%d][%s][%d-%d] %s\n", int(index),
                            kl_time_year(now), kl_time_month(now), kl_time_day(now), kl_time_hour(now),
                            kl_time_minute(now), kl_time_second(now), category, int(d->p.dev), int(d->p.part), message);
    if (len < 0) {
        blk_put(bh);
        return 0;
    }
    // snprintf returns the length the full line would have had, so it is capped to what the buffer
    // holds.
    size_t L = std::min<size_t>(size_t(len), sizeof line - 1);
    if (cur < 1024 || cur > log_bytes(d)) {
        cur = 1024; // a damaged offset restarts the text
    }
    // A line is never split across the end. With a 2048-byte log, cur 2000 and a 100-byte line, 48
    // spaces blank the tail, the overwrite count goes up and the line starts at 1024. A line that
    // ends exactly at 2048 still fits, and the next one wraps.
    if (cur + L > log_bytes(d)) {
        std::string spaces(size_t(log_bytes(d) - cur), ' ');
        log_write(d, cur, spaces.data(), spaces.size());
        kl_printf("pddlog overwrites[%d]++\n", int(over));
        ++over;
        cur = 1024;
    }
    size_t n = log_write(d, cur, line, L);
    if (n != L) {
        kl_printf("ASSERT: %s,%d\n", ".\\Src\\hddlog", 289);
    }
    // The header is written after the text, so if the work stops in between, the stored offset
    // still points in front of the new line and the next append writes over it.
    cur += uint32_t(n);
    WriteLe32(bh->data, cur);
    WriteLe32(bh->data + 4, over);
    WriteLe32(bh->data + 8, index + 1);
    keydata_write(dev, h, h + 1, bh);
    return 0;
}

int hddlog_append(kl_driver* d, const char* category, const char* fmt, ...)
{
    char msg[1800];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // vsnprintf reports the untruncated length, so a message cut to fit msg is dropped here and
    // never logged in part.
    if (n < 0 || n > 1792) {
        return 0;
    }
    return hddlog_append_text(d, category, msg);
}

// Copies one piece of at most size - 1 bytes, ends it with a zero and moves *offset on. An *offset
// of 0 asks for the oldest text. Returns 0 while more follows and 1 on the last piece, but also 1
// on errors, which leave *offset as it was. A log with a fault set can still be read, as
// log_usable isn't asked.
int hddlog_get(kl_driver* d, uint32_t* offset, char* buf, uint32_t size)
{
    if (!d || !offset || !buf || size < 2 || d->p.hdd_log_offset == 0) {
        return 1;
    }
    uint64_t h = log_sector(d);
    kl_buffer_head* bh = keydata_read(kl_dev_of(d), h, h + 1, 2);
    if (!bh) {
        return 1;
    }
    uint32_t cur = ReadLe32(bh->data), over = ReadLe32(bh->data + 4), check = ReadLe32(bh->data + 508);
    blk_put(bh);
    if (check != KL_CHECK_FLAG) {
        kl_printf("hddlog_get check flag error, dev %d, part %d, hdd_log_offset %d\n", int(d->p.dev), int(d->p.part),
                  int(d->p.hdd_log_offset));
        return 1;
    }
    const uint64_t end = log_bytes(d);
    if (cur < 1024 || cur > end) {
        return 1;
    }
    uint64_t off = *offset;
    uint32_t piece = size - 1;
    uint64_t stop;
    int result;
    // Without overwrites the text runs from 1024 up to cur. An empty log has cur at 1024 and gives
    // an empty string with result 1.
    if (over == 0) {
        if (off == 0) {
            off = 1024;
        }
        if (off < 1024 || off > cur) {
            return 1;
        }
        if (off + piece >= cur) {
            stop = cur;
            result = 1;
        } else {
            stop = off + piece;
            result = 0;
        }
    } else {
        // After a wrap the oldest text starts at cur, runs to the end and goes on from 1024 back
        // to cur. With end 2048, cur 1500 and size 513, the pieces are 1500-2012, 2012-2048 and
        // 1024-1500, and only the last returns 1.
        if (off == 0) {
            off = cur;
        }
        if (off < 1024 || off > end) {
            return 1;
        }
        if (off >= cur) {
            stop = std::min<uint64_t>(off + piece, end);
            result = 0;
        } else if (off + piece >= cur) {
            stop = cur;
            result = 1;
        } else {
            stop = off + piece;
            result = 0;
        }
    }
    size_t n = log_read(d, off, buf, size_t(stop - off));
    buf[n] = 0;
    if (n != stop - off) {
        kl_printf("ASSERT: %s,%d\n", ".\\Src\\hddlog", 420);
        return 1;
    }
    uint64_t next = stop;
    // The step back to the first text byte is made here, so the next call takes the branch below
    // cur.
    if (over != 0 && next >= end) {
        next = 1024;
    }
    *offset = uint32_t(next);
    return result;
}

int hddlog_append_all(const char* category, const char* fmt, ...)
{
    char msg[1800];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (n < 0 || n > 1792) {
        return 0;
    }
    // The message is formatted once and goes to every log as plain text.
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        // Slots without a driver are skipped; a log that can't take the line drops it without
        // stopping the others.
        if (kl_driver* d = kl_driver_at(s)) {
            hddlog_append_text(d, category, msg);
        }
    }
    return 0;
}

int hddlog_info(kl_driver* d)
{
    if (!d) {
        return 1;
    }
    const uint64_t h = log_sector(d);
    kl_buffer_head* bh = keydata_read(kl_dev_of(d), h, h + 1, 2);
    if (!bh) {
        return 1;
    }
    // A wrong check flag only leaves out the print; the result is still 0.
    if (ReadLe32(bh->data + 508) == KL_CHECK_FLAG) {
        kl_printf("hdd log info offset %d sector, stat %d, size %d bytes, cur_offset %d bytes, overwrites %d, index %u\n",
                  int(d->p.hdd_log_offset), int(d->p.hdd_log_fault), int(log_bytes(d)), int(ReadLe32(bh->data)),
                  int(ReadLe32(bh->data + 4)), ReadLe32(bh->data + 8));
    }
    blk_put(bh);
    return 0;
}

} // namespace klplay
