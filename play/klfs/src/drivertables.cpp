// Driver tables printed for diagnosis: parameters, operation state, a time chart of
// the drivers' ranges, their time sections, and the work-driver summary.
#include "KlfsInternal.h"

#include <algorithm>
#include <vector>

namespace klplay {

namespace {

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

// The next driver of the same type in table order, wrapping round (the ring of the type).
kl_driver* successor(const std::vector<kl_driver*>& all, const kl_driver* d)
{
    size_t at = 0;
    while (at < all.size() && all[at] != d) {
        ++at;
    }
    for (size_t k = 1; k <= all.size(); ++k) {
        kl_driver* n = all[(at + k) % all.size()];
        if (n->p.driver_type == d->p.driver_type) {
            return n;
        }
    }
    return nullptr;
}

void first_cell(const std::vector<kl_driver*>& all, kl_driver* d, char lead)
{
    kl_driver* n = successor(all, d);
    if (n) {
        kl_printf("%c%u.%u -> %u.%u", lead, unsigned(d->p.dev), unsigned(d->p.part), unsigned(n->p.dev),
                  unsigned(n->p.part));
    } else {
        kl_printf("%c%u.%u -> ?.?", lead, unsigned(d->p.dev), unsigned(d->p.part));
    }
}

void md(kl_time t)
{
    kl_printf("|%02d-%02d %02d:%02d:%02d", kl_time_month(t), kl_time_day(t), kl_time_hour(t), kl_time_minute(t),
              kl_time_second(t));
}

void ymd(kl_time t)
{
    kl_printf("| %02d-%02d-%02d %02d:%02d:%02d ", kl_time_year(t), kl_time_month(t), kl_time_day(t), kl_time_hour(t),
              kl_time_minute(t), kl_time_second(t));
}

void chart_insert(std::vector<kl_time>& chart, kl_time t)
{
    if (t == 0) {
        return;
    }
    auto it = std::lower_bound(chart.begin(), chart.end(), t);
    if (it != chart.end() && *it == t) {
        return;
    }
    chart.insert(it, t);
    if (chart.size() > 64) {
        chart.pop_back();
    }
}

int chart_column(const std::vector<kl_time>& chart, kl_time t)
{
    auto it = std::lower_bound(chart.begin(), chart.end(), t);
    return (it != chart.end() && *it == t) ? int(it - chart.begin()) : -1;
}

} // namespace

void kl_print_version()
{
    kl_printf("two --------------------------index\n");
    kl_printf("KLFS Version %s, Built in %s %s\n", "$Rev: 306137 $", "Oct 13 2016", "14:24:17");
}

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
        first_cell(all, d, '|');
        kl_printf("|%4u|%11u|%10u|%11u|%9u|%10u|%10u|%10u|0x%04x|%11u|%llu|\n", unsigned(d->p.driver_type),
                  d->p.total_clus, d->p.temp_param_offset, d->p.index_offset, d->p.dir_offset, d->p.data_offset,
                  d->p.rev_clus, d->p.sec_pre_clus, unsigned(d->p.status), d->p.second_dir_offset,
                  (unsigned long long)d->p.start_sector);
    }
    kl_printf("driver operation parameter:\n%s", rule);
    kl_printf("| dev.part | F| S|e_clus  |  curr  |        start1         |         end1          |        start2  "
              "       |        end2           |\n%s",
              rule);
    for (kl_driver* d : all) {
        const bool work = !g_fs_adapt && p_certain_driver(d->p.driver_type) == d;
        first_cell(all, d, work ? '*' : '|');
        kl_printf("|%2u| %c|%8u|%8u", unsigned(d->p.F), d->p.error_flag ? 'X' : 'O', d->p.e_clus, d->p.current_cluster);
        md(d->p.start_time1);
        kl_printf("|%8u", d->p.rev_clus);
        md(d->p.end_time1);
        kl_printf("|%8u", d->p.current_cluster);
        md(d->p.start_time2);
        kl_printf("|%8u", d->p.start_cluster2);
        md(d->p.end_time2);
        kl_printf("|%8u|\n", d->p.end_cluster2);
    }
    std::vector<kl_time> chart;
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
        for (int j = 0; j < 64; ++j) {
            bool on = (s1 >= 0 && e1 >= 0 && j >= s1 && j < e1) || (s2 >= 0 && e2 >= 0 && j >= s2 && j < e2);
            kl_printf("%c", on ? '_' : ' ');
        }
        kl_printf("|\n");
    }
    kl_printf("driver time sections:\n");
    kl_printf("|dev part |start_clus| end_clus |    start_time     |   end_time        |\n");
    for (kl_driver* d : all) {
        kl_printf("|---------|----------|----------|-------------------|-------------------|\n");
        struct Sec {
            uint32_t s, e;
            kl_time ts, te;
        } secs[2] = {{d->p.current_cluster ? d->p.rev_clus : 0, d->p.current_cluster, d->p.start_time1, d->p.end_time1},
                     {d->p.start_cluster2, d->p.end_cluster2, d->p.start_time2, d->p.end_time2}};
        for (const Sec& x : secs) {
            kl_printf("|  %2d.%2d  |  %7d |  %7d ", int(d->p.dev), int(d->p.part), int(x.s), int(x.e));
            ymd(x.ts);
            ymd(x.te);
            kl_printf("|%s\n", (x.s != 0 && (x.e < x.s || x.ts > x.te)) ? "  (error)" : "");
        }
    }
}

void kl_dump_fs_info()
{
    kl_fs_info fi{};
    kl_get_fs_info(&fi);
    kl_printf("work driver info:\n");
    kl_printf("|num|tatol_space | free_space | error_space|    start_time   |    end_time     |\n");
    kl_printf("|   |    (MB)    |    (MB)    |    (MB)    |YY-MM-DD HH:MM:SS|YY-MM-DD HH:MM:SS|\n");
    kl_printf("|%3u|%12u|%12u|%12u", unsigned(fi.work_count), fi.total_mb, fi.free_mb, fi.bad_mb);
    for (kl_time t : {fi.earliest, fi.latest}) {
        kl_printf("|%2d-%2d-%2d %2d:%2d:%2d", kl_time_year(t), kl_time_month(t), kl_time_day(t), kl_time_hour(t),
                  kl_time_minute(t), kl_time_second(t));
    }
    kl_printf("|\n");
    kl_printf("no work driver info:\n");
    kl_printf("|num|tatol_space | free_space |\n");
    kl_printf("|%3u|%12u|%12u|\n", unsigned(fi.type1_count), fi.type1_total_mb, fi.type1_free_mb);
}

} // namespace klplay
