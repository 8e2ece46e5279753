// On-disk records read and written field by field (little-endian), the format
// arithmetic and the sanity check of a loaded parameter block.
#include "KlfsBytes.h"
#include "klfs/klfs.h"

#include <cstring>

namespace klplay {

// Reads each field at a fixed byte offset, so neither struct padding nor host byte order matters.
// The source must hold at least 336 bytes. Values are taken as found; kl_check_driver_param judges
// them afterwards. A field added or moved here needs the same change in kl_driver_param_encode.
void kl_driver_param_decode(const uint8_t* s, kl_driver_param* p)
{
    std::memcpy(p->reserved0, s, 8);
    p->F = s[8];
    p->collision_dirty = s[9];
    std::memcpy(p->reserved10, s + 10, 2);
    p->status = ReadLe32(s + 12);
    p->start_time1 = ReadLe32(s + 16);
    p->end_time1 = ReadLe32(s + 20);
    p->current_cluster = ReadLe32(s + 24);
    p->start_cluster2 = ReadLe32(s + 28);
    p->end_cluster2 = ReadLe32(s + 32);
    p->start_time2 = ReadLe32(s + 36);
    p->end_time2 = ReadLe32(s + 40);
    p->sector_size = ReadLe32(s + 44);
    p->sec_pre_clus = ReadLe32(s + 48);
    std::memcpy(p->reserved52, s + 52, 4);
    p->rev_clus = ReadLe32(s + 56);
    p->index_offset = ReadLe32(s + 60);
    p->temp_param_offset = ReadLe32(s + 64);
    p->dir_offset = ReadLe32(s + 68);
    p->data_offset = ReadLe32(s + 72);
    p->total_clus = ReadLe32(s + 76);
    p->e_clus = ReadLe32(s + 80);
    p->driver_type = ReadLe32(s + 84);
    p->ud_offset = ReadLe32(s + 88);
    p->ud_item_size = ReadLe32(s + 92);
    p->ud_item_slots = ReadLe32(s + 96);
    p->ud_first_item = ReadLe32(s + 100);
    p->ud_last_item = ReadLe32(s + 104);
    p->dev = ReadLe32(s + 108);
    p->saved_cluster = ReadLe32(s + 112);
    p->index_restored_to = ReadLe32(s + 116);
    std::memcpy(p->reserved120, s + 120, 16);
    p->second_dir_offset = ReadLe32(s + 136);
    p->part = ReadLe32(s + 140);
    p->player_offset = ReadLe32(s + 144);
    p->player_size = ReadLe32(s + 148);
    p->error_flag = ReadLe32(s + 152);
    p->collision_offset = ReadLe32(s + 156);
    p->collision_count = ReadLe32(s + 160);
    p->collision_curpos = ReadLe32(s + 164);
    std::memcpy(p->reserved168, s + 168, 8);
    p->hdd_log_fault = s[176];
    p->hdd_log_fault_pending = s[177];
    std::memcpy(p->reserved178, s + 178, 2);
    p->runtime180 = ReadLe32(s + 180);
    p->log_offset = ReadLe32(s + 184);
    p->log_size = ReadLe32(s + 188);
    // Copied as raw bytes with no terminator added, so a name that fills all 32 bytes has none.
    std::memcpy(p->partition_name, s + 192, 32);
    p->start_sector = ReadLe64(s + 224);
    p->word232 = ReadLe32(s + 232);
    std::memcpy(p->reserved236, s + 236, 4);
    p->temp_param_offset2 = ReadLe32(s + 240);
    p->collision_offset2 = ReadLe32(s + 244);
    p->hdd_log_offset = ReadLe32(s + 248);
    p->hdd_log_size = ReadLe32(s + 252);
    p->index_save_offset = ReadLe32(s + 256);
    p->index_save_size = ReadLe32(s + 260);
    p->major = s[264];
    p->up_flag = s[265];
    p->version = s[266];
    p->build = s[267];
    p->rev_header_offset = ReadLe32(s + 268);
    p->rev_header_size = ReadLe32(s + 272);
    p->sql_offset = ReadLe32(s + 276);
    p->sql_total_cap = ReadLe32(s + 280);
    p->real_sql_clus = ReadLe32(s + 284);
    std::memcpy(p->reserved288, s + 288, 40);
    p->check_flag = ReadLe32(s + 328);
    p->runtime332 = ReadLe32(s + 332);
}

void kl_driver_param_encode(const kl_driver_param& p, uint8_t* s)
{
    // The writes below cover bytes 0 to 335 without a gap, so this fill matters only for bytes
    // past them. The target must have room for KL_DRIVER_PARAM_BYTES. Reserved fields are written
    // back as read, which keeps their content through a load and save.
    std::memset(s, 0, KL_DRIVER_PARAM_BYTES);
    std::memcpy(s, p.reserved0, 8);
    s[8] = p.F;
    s[9] = p.collision_dirty;
    std::memcpy(s + 10, p.reserved10, 2);
    WriteLe32(s + 12, p.status);
    WriteLe32(s + 16, p.start_time1);
    WriteLe32(s + 20, p.end_time1);
    WriteLe32(s + 24, p.current_cluster);
    WriteLe32(s + 28, p.start_cluster2);
    WriteLe32(s + 32, p.end_cluster2);
    WriteLe32(s + 36, p.start_time2);
    WriteLe32(s + 40, p.end_time2);
    WriteLe32(s + 44, p.sector_size);
    WriteLe32(s + 48, p.sec_pre_clus);
    std::memcpy(s + 52, p.reserved52, 4);
    WriteLe32(s + 56, p.rev_clus);
    WriteLe32(s + 60, p.index_offset);
    WriteLe32(s + 64, p.temp_param_offset);
    WriteLe32(s + 68, p.dir_offset);
    WriteLe32(s + 72, p.data_offset);
    WriteLe32(s + 76, p.total_clus);
    WriteLe32(s + 80, p.e_clus);
    WriteLe32(s + 84, p.driver_type);
    WriteLe32(s + 88, p.ud_offset);
    WriteLe32(s + 92, p.ud_item_size);
    WriteLe32(s + 96, p.ud_item_slots);
    WriteLe32(s + 100, p.ud_first_item);
    WriteLe32(s + 104, p.ud_last_item);
    WriteLe32(s + 108, p.dev);
    WriteLe32(s + 112, p.saved_cluster);
    WriteLe32(s + 116, p.index_restored_to);
    std::memcpy(s + 120, p.reserved120, 16);
    WriteLe32(s + 136, p.second_dir_offset);
    WriteLe32(s + 140, p.part);
    WriteLe32(s + 144, p.player_offset);
    WriteLe32(s + 148, p.player_size);
    WriteLe32(s + 152, p.error_flag);
    WriteLe32(s + 156, p.collision_offset);
    WriteLe32(s + 160, p.collision_count);
    WriteLe32(s + 164, p.collision_curpos);
    std::memcpy(s + 168, p.reserved168, 8);
    s[176] = p.hdd_log_fault;
    s[177] = p.hdd_log_fault_pending;
    std::memcpy(s + 178, p.reserved178, 2);
    WriteLe32(s + 180, p.runtime180);
    WriteLe32(s + 184, p.log_offset);
    WriteLe32(s + 188, p.log_size);
    std::memcpy(s + 192, p.partition_name, 32);
    WriteLe64(s + 224, p.start_sector);
    WriteLe32(s + 232, p.word232);
    std::memcpy(s + 236, p.reserved236, 4);
    WriteLe32(s + 240, p.temp_param_offset2);
    WriteLe32(s + 244, p.collision_offset2);
    WriteLe32(s + 248, p.hdd_log_offset);
    WriteLe32(s + 252, p.hdd_log_size);
    WriteLe32(s + 256, p.index_save_offset);
    WriteLe32(s + 260, p.index_save_size);
    s[264] = p.major;
    s[265] = p.up_flag;
    s[266] = p.version;
    s[267] = p.build;
    WriteLe32(s + 268, p.rev_header_offset);
    WriteLe32(s + 272, p.rev_header_size);
    WriteLe32(s + 276, p.sql_offset);
    WriteLe32(s + 280, p.sql_total_cap);
    WriteLe32(s + 284, p.real_sql_clus);
    std::memcpy(s + 288, p.reserved288, 40);
    WriteLe32(s + 328, p.check_flag);
    WriteLe32(s + 332, p.runtime332);
}

void kl_dir_item_decode(const uint8_t* s, kl_dir_item* d)
{
    d->item_flag = s[0];
    d->card_info = s[1];
    d->item_num = ReadLe16(s + 2);
    d->start_time = ReadLe32(s + 4);
    d->end_time = ReadLe32(s + 8);
    d->down_cluster_no = ReadLe32(s + 12);
    d->end_length = ReadLe16(s + 16);
    d->fill_sectors = ReadLe16(s + 18);
    d->up_cluster_no = ReadLe32(s + 20);
    d->first_cluster_no = ReadLe32(s + 24);
    d->image = s[28];
    d->byte29 = s[29];
    d->repeat_no = s[30];
    d->channel_high = s[31];
}

// Writes all 32 bytes of the item, so it needs no clearing first and does not touch the
// neighbouring items in the sector. Offsets must match kl_dir_item_decode, since set_dir_field
// decodes and encodes the same bytes in place.
void kl_dir_item_encode(const kl_dir_item& d, uint8_t* s)
{
    s[0] = d.item_flag;
    s[1] = d.card_info;
    WriteLe16(s + 2, d.item_num);
    WriteLe32(s + 4, d.start_time);
    WriteLe32(s + 8, d.end_time);
    WriteLe32(s + 12, d.down_cluster_no);
    WriteLe16(s + 16, d.end_length);
    WriteLe16(s + 18, d.fill_sectors);
    WriteLe32(s + 20, d.up_cluster_no);
    WriteLe32(s + 24, d.first_cluster_no);
    s[28] = d.image;
    s[29] = d.byte29;
    s[30] = d.repeat_no;
    s[31] = d.channel_high;
}

void kl_file_info_encode(const kl_file_info& f, uint8_t* s)
{
    // Bytes 9 to 11 and 40 to 71 have no field, so they reach the caller as zeros from this fill.
    std::memset(s, 0, 72);
    WriteLe32(s, f.channel);
    s[4] = f.type;
    s[5] = f.flagged;
    s[6] = f.av;
    s[7] = f.image;
    s[8] = f.repeat_no;
    WriteLe32(s + 12, f.start_time);
    WriteLe32(s + 16, f.end_time);
    WriteLe32(s + 20, uint32_t(f.length_kb));
    WriteLe32(s + 24, f.dev);
    WriteLe32(s + 28, f.part);
    WriteLe32(s + 32, f.first_cluster);
    WriteLe32(s + 36, f.ud_index);
}

// Leaves an exact multiple as it is: with m = 256, 256 stays 256 and 257 becomes 512.
static uint32_t round_up(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

// Works out the areas in disk order: directory, second directory, index, data. The first two sizes
// come from an estimate that takes the whole partition as data; the real total_clus is computed
// last from what is left after data_offset, so the tables have room to spare. All sizes are in
// sectors, and spc must be a multiple of 256.
int kl_calc_layout(uint64_t size, uint32_t spc, bool v7, kl_layout* o)
{
    if (!o || spc == 0 || spc % 256 != 0 || size == 0 || size / spc > 0xFFFFFFFFull) {
        return KL_ERR_PARAM;
    }
    // Rounds the cluster count up to a multiple of 49152, which makes dir_size a multiple of 3072
    // and index_size a multiple of 96. With 100,000,000 sectors and spc 1024, 97656 clusters
    // become 98304, giving 6144 directory and 192 index sectors.
    uint64_t t = (size / spc + 49151) / 49152 * 49152;
    o->dir_size = uint32_t((t + 15) / 16);
    o->index_size = uint32_t((t + 511) / 512);
    if (spc % 3 != 0) {
        o->second_dir_offset = round_up(KL_FIRST_DIR_START_SEC + o->dir_size, 256);
        o->index_offset = round_up(o->second_dir_offset + o->dir_size, 256);
        o->data_offset = round_up(o->index_offset + o->index_size, 256);
    } else {
        // For a cluster size divisible by 3 the areas align to 384 sectors. This form moves on
        // even from an exact multiple: 3072 becomes 3456, where round_up would keep it.
        o->second_dir_offset = ((o->dir_size + KL_FIRST_DIR_START_SEC) / 384 + 1) * 384;
        o->index_offset = ((o->second_dir_offset + o->dir_size) / 384 + 1) * 384;
        o->data_offset = ((o->index_offset + o->index_size) / 384 + 1) * 384;
    }
    // Reserves a fiftieth of the partition, capped at 0x48000 = 294912 sectors: at 100,000,000
    // sectors and spc 1024 the cap applies and gives 288 clusters. A v7 partition gets 64 clusters
    // whatever its size.
    uint64_t rev = size / 50;
    if (rev > 0x48000) {
        rev = 0x48000;
    }
    o->rev_clus = v7 ? 64 : uint32_t(rev / spc);
    // Must come before the unsigned subtraction below, which would wrap. The offsets in o are
    // already filled in when this fails.
    if (size <= o->data_offset) {
        return KL_ERR_PARAM;
    }
    o->total_clus = uint32_t((size - o->data_offset) / spc);
    return KL_OK;
}

// The extended index starts 16 sectors past second_dir_offset for each reserved cluster not
// counted in real_sql_clus: offset 10000 with rev_clus 288 and real_sql_clus 32 gives 10000 + 256
// * 16 = 14096. The subtraction is 32-bit and wraps if real_sql_clus is larger, which
// kl_item_areas_inside rules out first.
uint64_t kl_ext_index_base(const kl_driver_param& p)
{
    return uint64_t(p.second_dir_offset) + uint64_t(uint32_t(p.rev_clus - p.real_sql_clus)) * 16;
}

// Ends are exclusive. The first sector rounds total_clus down while the length rounds it up: for
// 97000 clusters each index takes 190 sectors and the second starts at base + 189 + 16 = 205,
// leaving 15 sectors between them. Keep this in step with second_sector, which does the real
// addressing.
kl_item_areas kl_calc_item_areas(const kl_driver_param& p)
{
    const uint64_t base = kl_ext_index_base(p);
    const uint64_t sectors = (uint64_t(p.total_clus) + 511) / 512;
    kl_item_areas a{};
    a.ext_first = base;
    a.ext_end = base + sectors;
    a.second_first = base + p.total_clus / 512 + 16;
    a.second_end = a.second_first + sectors;
    return a;
}

bool kl_item_areas_inside(const kl_driver_param& p, uint64_t limit)
{
    // Without a second directory area the bytes would lie on the directory.
    if (p.second_dir_offset == 0 || p.real_sql_clus > p.rev_clus) {
        return false;
    }
    const kl_item_areas a = kl_calc_item_areas(p);
    return a.ext_first >= p.second_dir_offset && a.second_end <= limit;
}

// The index area bounds the second directory only if it lies between it and the data, as
// kl_calc_layout places it. With the index elsewhere, or at offset 0, the limit is the start of
// the data.
uint64_t kl_second_dir_limit(const kl_driver_param& p)
{
    if (p.index_offset > p.second_dir_offset && p.index_offset < p.data_offset) {
        return p.index_offset;
    }
    return p.data_offset;
}

// Stops at the first rule broken and puts its reason into why, if given; on success why is left
// unchanged. The searches and the item access rely on these ranges, for example on current_cluster
// being a real cluster.
int kl_check_driver_param(const kl_driver_param& p, uint64_t partSize, std::string* why)
{
    auto fail = [&](const char* w) {
        if (why) {
            *why = w;
        }
        return KL_ERR_FAILED;
    };
    if (p.sec_pre_clus == 0 || p.sec_pre_clus % 256 != 0) {
        return fail("cluster size is not a non-zero multiple of 256");
    }
    if (p.total_clus == 0) {
        return fail("no clusters");
    }
    // Computed in 64 bits so that the product cannot wrap and slip under partSize. Data that ends
    // exactly at partSize is accepted.
    uint64_t dataEnd = uint64_t(p.data_offset) + uint64_t(p.total_clus) * p.sec_pre_clus;
    if (p.dir_offset == 0 || p.data_offset == 0 || dataEnd > partSize) {
        return fail("data area outside the partition");
    }
    // Rounds up for total_clus + 1 items, matching what dir_check lets through: 32 clusters need
    // (32 + 16) / 16 = 3 sectors, because item 32 opens a third one.
    uint64_t dirSize = (uint64_t(p.total_clus) + 16) / 16; // items 0..total_clus
    if (uint64_t(p.dir_offset) + dirSize > p.data_offset) {
        return fail("directory area overlaps the data area");
    }
    if (p.second_dir_offset != 0) {
        if (p.second_dir_offset < p.dir_offset + dirSize || uint64_t(p.second_dir_offset) + dirSize > p.data_offset) {
            return fail("second directory area misplaced");
        }
    }
    if (p.index_offset != 0) {
        // The index has one byte per cluster and no extra item, so 512 clusters fit in one sector.
        uint64_t idxSize = (uint64_t(p.total_clus) + 511) / 512;
        if (p.index_offset < p.dir_offset + dirSize || uint64_t(p.index_offset) + idxSize > p.data_offset) {
            return fail("index area misplaced");
        }
    }
    // WRITE_CLUS starts at rev_clus, so at least one cluster must lie at or beyond it.
    if (p.rev_clus >= p.total_clus) {
        return fail("reserved clusters cover the partition");
    }
    // The position may be at most one past the count: with 3 collisions, 4 is accepted and 5 is
    // not.
    if (p.collision_count > KL_MAX_COLLISIONS || p.collision_curpos > p.collision_count + 1) {
        return fail("time-collision list out of range");
    }
    if (p.current_cluster >= p.total_clus) {
        return fail("current cluster out of range");
    }
    if (p.start_cluster2 >= p.total_clus || p.end_cluster2 >= p.total_clus) {
        return fail("section 2 out of range");
    }
    return KL_OK;
}

} // namespace klplay
