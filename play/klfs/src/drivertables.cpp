// Driver tables printed for diagnosis: parameters, operation state, a time chart of
// the drivers' ranges, their time sections, and the work-driver summary.
#include "KlfsInternal.h"

#include <algorithm>
#include <vector>

namespace klplay {

namespace {

// Collects the drivers in slot order, leaving out empty slots and type 255.
std::vector<kl_driver*> drivers()
{
    std::vector<kl_driver*> v;
    for (int s = 0; s < KL_MAX_DRIVERS; ++s) {
        kl_driver* d = kl_driver_at(s);
        if (d && d->p.driver_type != 255) {
            v.push_back(d);
        }
    }
    return v;
}

// The first cell: the driver and its ring successor ("?.?" for a driver in no ring).
void first_cell(kl_driver* d, char lead)
{
    if (kl_driver* n = kl_ring_next(d)) {
        kl_printf("%c%u.%u -> %u.%u", lead, unsigned(d->p.dev), unsigned(d->p.part), unsigned(n->p.dev),
                  unsigned(n->p.part));
    } else {
        kl_printf("%c%u.%u -> ?.?", lead, unsigned(d->p.dev), unsigned(d->p.part));
    }
}

// True when the driver is the current one of its type and that type is not 1, the type
// kl_dump_fs_info prints under its "no work driver" heading. The bound is tested before the type
// is looked up.
bool work_driver_of_work_type(kl_driver* d)
{
    const uint32_t type = d->p.driver_type;
    return type < uint32_t(KL_DRIVER_TYPES) && type != 1 && p_certain_driver(type) == d;
}

void md(kl_time t)
{
    kl_printf("|%02d-%02d %02d:%02d:%02d", kl_time_month(t), kl_time_day(t), kl_time_hour(t), kl_time_minute(t),
              kl_time_second(t));
}

// The year counts from 2000, as kl_file_path shows by adding 2000, so 2016 prints as 16.
void ymd(kl_time t)
{
    kl_printf("| %02d-%02d-%02d %02d:%02d:%02d ", kl_time_year(t), kl_time_month(t), kl_time_day(t), kl_time_hour(t),
              kl_time_minute(t), kl_time_second(t));
}

// Keeps the chart sorted, free of duplicates and at most 64 long; chart_column's binary search and
// the 64 columns printed rely on this.
void chart_insert(std::vector<kl_time>& chart, kl_time t)
{
    // Zero stands for a time that was never set and must not take a column.
    if (t == 0) {
        return;
    }
    auto it = std::lower_bound(chart.begin(), chart.end(), t);
    if (it != chart.end() && *it == t) {
        return;
    }
    chart.insert(it, t);
    // The new time goes in first and the latest one is dropped afterwards, so a full chart keeps
    // the 64 earliest times, and a time later than all of them is the one that falls out.
    if (chart.size() > 64) {
        chart.pop_back();
    }
}

int chart_column(const std::vector<kl_time>& chart, kl_time t)
{
    auto it = std::lower_bound(chart.begin(), chart.end(), t);
    // Only an exact match counts. A zero time, or one dropped from a full chart, gives -1 instead
    // of the column of its neighbour.
    return (it != chart.end() && *it == t) ? int(it - chart.begin()) : -1;
}

} // namespace

void kl_print_version()
{
    kl_printf("two --------------------------index\n");
    kl_printf("KLFS Version %s, Built in %s %s\n", "$Rev: 306137 $", "Oct 13 2016", "14:24:17");
}

// Prints four tables from one list of drivers, so the rows stand in the same order in each. The
// work drivers are updated along the way, which makes the order of the steps matter.
void kl_dump_drivers()
{
    const auto all = drivers();
    const char* rule = "|------------------------------------------------------------------------------------------"
                       "-------------------------------------------------|\n";
    kl_printf("driver basic parameter:\n%s", rule);
    kl_printf("| dev.part |type|total_clus | temp_off | index_off | dir_off | data_off | rev_clus | sec/clus "
              "|status|sec_dir_off|part_off|\n%s",
              rule);
    for (kl_driver* d : all) {
        first_cell(d, '|');
        kl_printf("|%4u|%11u|%10u|%11u|%9u|%10u|%10u|%10u|0x%04x|%11u|%llu|\n", unsigned(d->p.driver_type),
                  d->p.total_clus, d->p.temp_param_offset, d->p.index_offset, d->p.dir_offset, d->p.data_offset,
                  d->p.rev_clus, d->p.sec_pre_clus, unsigned(d->p.status), d->p.second_dir_offset,
                  (unsigned long long)d->p.start_sector);
    }
    kl_printf("driver operation parameter:\n%s", rule);
    kl_printf("| dev.part | F| S|e_clus  |  curr  |        start1         |         end1          |        start2  "
              "       |        end2           |\n%s",
              rule);
    // Done for all drivers before a row is printed, because both the operation table and the time
    // chart read start_time2 afterwards.
    for (kl_driver* d : all) {
        if (work_driver_of_work_type(d)) {
            update_start_time2(d);
        }
    }
    for (kl_driver* d : all) {
        // The star marks the current driver of a type. It also covers type 1, unlike
        // work_driver_of_work_type, and is left out while g_fs_adapt is set.
        const bool work = !g_fs_adapt && p_certain_driver(d->p.driver_type) == d;
        first_cell(d, work ? '*' : '|');
        // The S column shows X for a driver with its error flag set and O otherwise.
        kl_printf("|%2u| %c|%8u|%8u", unsigned(d->p.F), d->p.error_flag ? 'X' : 'O', d->p.e_clus, d->p.current_cluster);
        md(d->p.start_time1);
        // Each time is followed by the cluster it belongs to. The first range has no cluster
        // fields of its own: it starts at rev_clus and ends at the write position.
        kl_printf("|%8u", d->p.rev_clus);
        md(d->p.end_time1);
        kl_printf("|%8u", d->p.current_cluster);
        md(d->p.start_time2);
        kl_printf("|%8u", d->p.start_cluster2);
        md(d->p.end_time2);
        kl_printf("|%8u|\n", d->p.end_cluster2);
    }
    std::vector<kl_time> chart;
    // Gathers up to four times from each driver before drawing, since a column number is a time's
    // rank among all of them. Equal times from different drivers share a column.
    for (kl_driver* d : all) {
        chart_insert(chart, d->p.start_time1);
        chart_insert(chart, d->p.end_time1);
        chart_insert(chart, d->p.start_time2);
        chart_insert(chart, d->p.end_time2);
    }
    kl_printf("driver time chart:\n");
    kl_printf("|dev.part | period of time                                                 |\n");
    for (kl_driver* d : all) {
        kl_printf("|  %2d.%2d  |", int(d->p.dev), int(d->p.part));
        int s1 = chart_column(chart, d->p.start_time1), e1 = chart_column(chart, d->p.end_time1);
        int s2 = chart_column(chart, d->p.start_time2), e2 = chart_column(chart, d->p.end_time2);
        // The width equals the limit in chart_insert; change both together.
        for (int j = 0; j < 64; ++j) {
            // The start column is marked and the end column is not: a range from column 2 to 5
            // marks 2, 3 and 4. The length shows order, not duration. A range with an end missing
            // from the chart is not drawn.
            bool on = (s1 >= 0 && e1 >= 0 && j >= s1 && j < e1) || (s2 >= 0 && e2 >= 0 && j >= s2 && j < e2);
            kl_printf("%c", on ? '_' : ' ');
        }
        kl_printf("|\n");
    }
    kl_printf("driver time sections:\n");
    kl_printf("|dev part |start_clus| end_clus |    start_time     |   end_time        |\n");
    for (kl_driver* d : all) {
        kl_printf("|---------|----------|----------|-------------------|-------------------|\n");
        // The work driver's current section ends at its write position.
        if (work_driver_of_work_type(d)) {
            update_cur_section(d);
        }
        // The stored collision count is capped before it bounds the loop, and the loop also stops
        // at the array's size, so a damaged count cannot lead past the sections.
        const uint32_t c = std::min<uint32_t>(d->p.collision_count, KL_MAX_COLLISIONS);
        // Goes through slots 0 to count + 1 and prints empty ones too, so with 2 collisions a
        // driver has 4 rows.
        for (uint32_t k = 0; k <= c + 1 && k < uint32_t(KL_MAX_SECTIONS); ++k) {
            const kl_time_section& x = d->sections[k];
            kl_printf("|  %2d.%2d  |  %7d |  %7d ", int(d->p.dev), int(d->p.part), int(x.start_cluster),
                      int(x.end_cluster));
            ymd(x.start_time);
            ymd(x.end_time);
            // A slot with start cluster 0 is unused and not flagged. Otherwise reversed clusters
            // or reversed times are an error, while equal ones are fine.
            const bool bad = x.start_cluster != 0 && (x.end_cluster < x.start_cluster || x.start_time > x.end_time);
            kl_printf("|%s\n", bad ? "  (error)" : "");
        }
    }
}

void kl_dump_fs_info()
{
    // Cleared first, so that a field the call leaves untouched prints as zero.
    kl_fs_info fi{};
    kl_get_fs_info(&fi);
    kl_printf("work driver info:\n");
    kl_printf("|num|tatol_space | free_space | error_space|    start_time   |    end_time     |\n");
    kl_printf("|   |    (MB)    |    (MB)    |    (MB)    |YY-MM-DD HH:MM:SS|YY-MM-DD HH:MM:SS|\n");
    kl_printf("|%3u|%12u|%12u|%12u", unsigned(fi.work_count), fi.total_mb, fi.free_mb, fi.bad_mb);
    // The earliest and latest times share one format, matching the two time columns in the header
    // above.
    for (kl_time t : {fi.earliest, fi.latest}) {
        kl_printf("|%2d-%2d-%2d %2d:%2d:%2d", kl_time_year(t), kl_time_month(t), kl_time_day(t), kl_time_hour(t),
                  kl_time_minute(t), kl_time_second(t));
    }
    kl_printf("|\n");
    kl_printf("no work driver info:\n");
    kl_printf("|num|tatol_space | free_space |\n");
    // This table covers the drivers of type 1, which are counted apart from the work drivers in
    // the first one.
    kl_printf("|%3u|%12u|%12u|\n", unsigned(fi.type1_count), fi.type1_total_mb, fi.type1_free_mb);
}

} // namespace klplay
