// SPDX-License-Identifier: MIT
// The report page: figures computed from the conversation, drawn as inline SVG.
#include "trace/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/xml_text.h"

namespace pbxtrace {
namespace {

std::string Escape(const std::string& text) { return pbxtools::XmlEscape(text); }

std::string Num(double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f", v);
    return s;
}

std::string Duration(int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

struct Moment {
    std::string kind, when, what;
    size_t at;       // the event the conversation is centred on
    int64_t weight;  // for the order within its kind
};

int64_t FloorHour(int64_t t) { return t >= 0 ? t / 3600 * 3600 : -((-t + 3599) / 3600) * 3600; }

std::string DayText(const Civil& d) {
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

}  // namespace

size_t TimelineAxis::Hours() const {
    const Segment& last = segments.back();
    return last.firstHour + static_cast<size_t>((last.to - last.from) / 3600);
}

size_t TimelineAxis::SegmentOf(int64_t utc) const {
    const auto after = std::upper_bound(segments.begin(), segments.end(), utc,
                                        [](int64_t t, const Segment& s) { return t < s.from; });
    return after == segments.begin() ? 0 : static_cast<size_t>(after - segments.begin()) - 1;
}

size_t TimelineAxis::Hour(int64_t utc) const {
    const Segment& s = segments[SegmentOf(utc)];
    const size_t hours = static_cast<size_t>((s.to - s.from) / 3600);
    return s.firstHour + (utc < s.from ? 0 : std::min(hours - 1, static_cast<size_t>((utc - s.from) / 3600)));
}

TimelineAxis TimelineAxisOf(const Conversation& c, const std::vector<size_t>& shown) {
    TimelineAxis axis;
    if (shown.empty()) {
        axis.segments.push_back({0, 3600, 0});
        return axis;
    }
    TimelineAxis::Segment open{FloorHour(c.events[shown.front()].utc), 0, 0};
    const Civil& first = c.events[shown.front()].local;
    int64_t lastDay = DaysFromCivil(first.year, first.month, first.day), lastUtc = c.events[shown.front()].utc;
    const auto close = [&] {
        open.to = FloorHour(lastUtc) + 3600;
        axis.segments.push_back(open);
        open.firstHour += static_cast<size_t>((open.to - open.from) / 3600);
    };
    for (size_t k : shown) {
        const Event& e = c.events[k];
        const int64_t day = DaysFromCivil(e.local.year, e.local.month, e.local.day);
        if (day >= lastDay + 2) {
            close();
            axis.gaps.push_back(
                {CivilFromSeconds((lastDay + 1) * 86400), CivilFromSeconds((day - 1) * 86400), day - lastDay - 1});
            open.from = FloorHour(e.utc);
        }
        lastDay = std::max(lastDay, day);
        lastUtc = std::max(lastUtc, e.utc);
    }
    close();
    return axis;
}

std::vector<AlarmSpan> AlarmSpans(const Conversation& c, const std::vector<size_t>& shown) {
    std::vector<AlarmSpan> spans;
    bool on = false, down = false;
    int64_t since = 0, activity = 0;
    for (size_t k : shown) {
        const Event& e = c.events[k];
        if (on && !down && e.utc - activity > 120) {
            spans.push_back({since, activity + 121});
            on = false;
        }
        const bool positiveAck = e.direction == Direction::ToExchange && e.isMessage &&
                                 e.message.Is("Acknowledgment") && !(e.marks & kNegative);
        if (e.marks & (kOutage | kTimeout)) {
            if (!on) since = e.utc;
            on = true;
            down = down || (e.marks & kOutage);
        } else if (e.marks & kRecovery) {
            if (on) spans.push_back({since, e.utc});
            on = down = false;
            activity = e.utc;
        } else if (e.marks & kStart) {
            activity = e.utc;
        } else if (e.isMessage && (e.direction == Direction::FromExchange || positiveAck ||
                                   (e.direction == Direction::ToExchange && !e.message.Is("Acknowledgment")))) {
            activity = e.utc;
        }
    }
    if (on && !shown.empty()) spans.push_back({since, c.events[shown.back()].utc});
    return spans;
}

namespace {

// The page's look, the same on every page.
constexpr const char kStyle[] =
    "<style>\n"
    "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,'DejaVu "
    "Sans',sans-serif;margin:24px;color:#1d2330;background:#fff}\n"
    "h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px;border-bottom:1px solid "
    "#d6dae3;padding-bottom:4px}\n"
    ".facts{color:#4a5468;margin:0 0 8px}.facts b{color:#1d2330}\n"
    ".grid{display:flex;flex-wrap:wrap;gap:24px}.grid>section{flex:1 1 420px}\n"
    "table{border-collapse:collapse;font-size:13px}td,th{padding:3px 10px;border-bottom:1px solid "
    "#e6e8ee;text-align:left}\n"
    "th{background:#f3f5f9}td.n{text-align:right;font-variant-numeric:tabular-nums}\n"
    "pre{font-size:12px;background:#f7f8fb;border:1px solid #e1e4ec;padding:8px;overflow-x:auto;white-space:pre}\n"
    "pre mark{background:#ffe08a}\n"
    ".legend span{display:inline-block;margin-right:14px;font-size:12px}\n"
    ".legend i{display:inline-block;width:12px;height:12px;margin-right:4px;vertical-align:-2px}\n"
    "svg text{font-size:11px;fill:#4a5468}\n"
    ".moment{margin-bottom:18px}\n"
    "</style>\n";

// What every section draws from: the conversation, the events the filter lets through (indices
// into c.events, in order) and their summary.
struct Period {
    const Conversation& c;
    std::vector<size_t> shown;
    Summary s;
};

std::string Title(const Conversation& c) {
    std::string title = "pbxlink link health";
    if (!c.files.empty()) {
        const FileInfo& f = c.files.front();
        title += ": " + (f.named ? f.tag + "-" + std::to_string(f.number) : BaseName(f.path));
    }
    return title;
}

void Head(std::string& h, const std::string& title) {
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Escape(title) +
         "</title>\n";
    h += kStyle;
    h += "</head>\n<body>\n";
}

void SummaryHeader(std::string& h, const Period& p, const std::string& title) {
    const Conversation& c = p.c;
    const Summary& s = p.s;
    std::string period = "no events";
    if (!p.shown.empty())
        period = TimeText(c.events[p.shown.front()].local) + " to " + TimeText(c.events[p.shown.back()].local);
    h += "<header id=\"summary\"><h1>" + Escape(title) + "</h1>\n<p class=\"facts\">" + Escape(period) +
         " &middot; <b>" + std::to_string(c.files.size()) + "</b> files &middot; <b>" + std::to_string(s.events) +
         "</b> events &middot; <b>" + std::to_string(s.outages.size()) + "</b> outages &middot; <b>" +
         std::to_string(s.timeouts) + "</b> timeouts &middot; <b>";
    long refusals = 0;
    for (const auto& r : s.refusals) refusals += r.count;
    h += std::to_string(refusals) + "</b> negative acknowledgements</p></header>\n";
}

// The timeline's drawing: its geometry, the hourly counts in each direction, and the one mapping
// of an instant to its x, across the gaps as well.
class TimelinePlot {
public:
    static constexpr double W = 1160, left = 48, right = 12, chartTop = 10, chartH = 170, stripH = 12;
    static constexpr double plotW = W - left - right;
    static constexpr double alarmY = chartTop + chartH + 8, marksY = alarmY + stripH + 6, axisY = marksY + stripH + 14;
    static constexpr double H = axisY + 8;
    // The exchange's messages above the middle line, the driver's below it: at a busy hotel the
    // two are nearly equal, and one drawn over the other would hide it.
    static constexpr double mid = chartTop + chartH / 2;

    TimelinePlot(const Conversation& c, const std::vector<size_t>& shown)
        : axis(TimelineAxisOf(c, shown)),
          hours(axis.Hours()),
          // Each gap as a narrow band of its own; many of them take a quarter of the plot at most.
          gapW(axis.gaps.empty() ? 0 : std::min(16.0, plotW / 4 / static_cast<double>(axis.gaps.size()))),
          hoursW(plotW - gapW * static_cast<double>(axis.gaps.size())),
          fromExchange(hours, 0),
          toExchange(hours, 0) {
        for (size_t k : shown) {
            const Event& e = c.events[k];
            if (!e.isMessage) continue;
            (e.direction == Direction::FromExchange ? fromExchange : toExchange)[axis.Hour(e.utc)]++;
        }
        for (size_t i = 0; i < hours; ++i) peak = std::max({peak, fromExchange[i], toExchange[i]});
    }

    double X(int64_t t) const {
        const std::vector<TimelineAxis::Segment>& segments = axis.segments;
        const size_t i = axis.SegmentOf(t);
        const TimelineAxis::Segment& seg = segments[i];
        const double base = left + gapW * static_cast<double>(i);
        const bool inGap = t > seg.to && i + 1 < segments.size();
        const double onAxis = static_cast<double>(static_cast<int64_t>(seg.firstHour) * 3600 +
                                                  ((inGap ? seg.to : t) - seg.from));
        const double x = base + hoursW * onAxis / static_cast<double>(static_cast<int64_t>(hours) * 3600);
        if (!inGap) return x;
        return x + gapW * static_cast<double>(t - seg.to) / static_cast<double>(segments[i + 1].from - seg.to);
    }

    const TimelineAxis axis;
    const size_t hours;
    const double gapW, hoursW;
    std::vector<long> fromExchange, toExchange;
    long peak = 1;
};

// The days left out: a grey band each, between the hours before and after it.
void GapBands(std::string& h, const TimelinePlot& t) {
    using P = TimelinePlot;
    for (size_t i = 0; i < t.axis.gaps.size(); ++i) {
        const TimelineAxis::Gap& g = t.axis.gaps[i];
        const double x0 = t.X(t.axis.segments[i].to);
        const std::string what = "no events from " + DayText(g.firstDay) + " to " + DayText(g.lastDay) + " (" +
                                 std::to_string(g.days) + (g.days == 1 ? " day" : " days") + ", left out)";
        h += "<rect class=\"gap\" x=\"" + Num(x0) + "\" y=\"" + Num(P::chartTop) + "\" width=\"" + Num(t.gapW) +
             "\" height=\"" + Num(P::marksY + P::stripH - P::chartTop) +
             "\" fill=\"#dfe3ea\" stroke=\"#9aa3b5\" stroke-width=\"0.6\" stroke-dasharray=\"3 2\"><title>" + what +
             "</title></rect>\n";
    }
}

// Day lines and labels (local dates of the events at each day's first hour).
void DayLines(std::string& h, const Period& p, const TimelinePlot& t) {
    using P = TimelinePlot;
    std::map<int64_t, std::pair<int64_t, Civil>> days;  // local day -> its line: midnight, or the start of its hours
    for (size_t k : p.shown) {
        const Event& e = p.c.events[k];
        const int64_t d = DaysFromCivil(e.local.year, e.local.month, e.local.day);
        if (!days.count(d))
            days[d] = {std::max(t.axis.segments[t.axis.SegmentOf(e.utc)].from,
                                e.utc - (e.local.hour * 3600 + e.local.minute * 60 + e.local.second)),
                       e.local};
    }
    const size_t every = std::max<size_t>(1, days.size() / 16 + (days.size() % 16 ? 1 : 0));
    size_t n = 0;
    for (const auto& [d, v] : days) {
        const double x = t.X(v.first);
        h += "<line x1=\"" + Num(x) + "\" x2=\"" + Num(x) + "\" y1=\"" + Num(P::chartTop) + "\" y2=\"" +
             Num(P::marksY + P::stripH) + "\" stroke=\"#e3e6ee\"/>\n";
        if (n++ % every == 0) {
            char label[16];
            std::snprintf(label, sizeof label, "%02d.%02d.", v.second.day, v.second.month);
            h += "<text x=\"" + Num(x + 2) + "\" y=\"" + Num(P::axisY) + "\">" + label + "</text>\n";
        }
    }
}

void RowLabels(std::string& h, const TimelinePlot& t) {
    using P = TimelinePlot;
    h += "<text x=\"4\" y=\"" + Num(P::chartTop + 10) + "\">" + std::to_string(t.peak) + "/h</text>\n";
    h += "<text x=\"4\" y=\"" + Num(P::chartTop + P::chartH / 2 - 4) + "\">in \xE2\x86\x91</text>\n";
    h += "<text x=\"4\" y=\"" + Num(P::chartTop + P::chartH / 2 + 12) + "\">out \xE2\x86\x93</text>\n";
    h += "<text x=\"4\" y=\"" + Num(P::chartTop + P::chartH - 2) + "\">" + std::to_string(t.peak) + "/h</text>\n";
    h += "<text x=\"4\" y=\"" + Num(P::alarmY + 10) + "\">alarm</text>\n";
    h += "<text x=\"4\" y=\"" + Num(P::marksY + 10) + "\">in/out</text>\n";
}

void OutageAndTimeoutBands(std::string& h, const Period& p, const TimelinePlot& t) {
    using P = TimelinePlot;
    const Conversation& c = p.c;
    for (const auto& o : p.s.outages) {
        const double x0 = t.X(c.events[o.start].utc), x1 = t.X(c.events[o.start].utc + o.seconds);
        h += "<rect class=\"outage\" x=\"" + Num(x0) + "\" y=\"" + Num(P::chartTop) + "\" width=\"" +
             Num(std::max(4.0, x1 - x0)) + "\" height=\"" + Num(P::chartH) +
             "\" fill=\"#e5484d\" fill-opacity=\"0.45\"><title>outage " + Escape(TimeText(c.events[o.start].local)) +
             ", " + Duration(o.seconds) + "</title></rect>\n";
    }
    for (size_t k : p.shown) {
        if (!(c.events[k].marks & kTimeout)) continue;
        const double x = t.X(c.events[k].utc);
        h += "<rect class=\"timeout\" x=\"" + Num(x - 1) + "\" y=\"" + Num(P::chartTop) + "\" width=\"2\" height=\"" +
             Num(P::chartH) + "\" fill=\"#f5a623\" fill-opacity=\"0.7\"><title>timeout " +
             Escape(TimeText(c.events[k].local)) + "</title></rect>\n";
    }
}

// One direction's messages per hour as a polygon off the middle line (sign 1 up, -1 down).
void Series(std::string& h, const TimelinePlot& t, const std::vector<long>& v, double sign, const char* colour,
            const char* cls) {
    using P = TimelinePlot;
    const std::vector<TimelineAxis::Segment>& segments = t.axis.segments;
    // Appended piece by piece: GCC 12 warns wrongly of overlapping copies on a chain of "x" + s.
    std::string points;
    const auto point = [&](double x, double y) {
        if (!points.empty()) points += ' ';
        points += Num(x);
        points += ',';
        points += Num(y);
    };
    point(t.X(segments.front().from), P::mid);
    for (size_t n = 0; n < segments.size(); ++n) {
        const TimelineAxis::Segment& seg = segments[n];
        if (n > 0) {  // along the middle line across the gap
            point(t.X(segments[n - 1].to), P::mid);
            point(t.X(seg.from), P::mid);
        }
        for (int64_t from = seg.from; from < seg.to; from += 3600) {
            const size_t i = seg.firstHour + static_cast<size_t>((from - seg.from) / 3600);
            const double y = P::mid -
                             sign * (P::chartH / 2 - 2) * static_cast<double>(v[i]) / static_cast<double>(t.peak);
            point(t.X(from), y);
            point(t.X(from + 3600), y);
        }
    }
    point(t.X(segments.back().to), P::mid);
    h += std::string("<polygon class=\"") + cls + "\" points=\"" + points + "\" fill=\"" + colour +
         "\" fill-opacity=\"0.45\" stroke=\"" + colour + "\" stroke-width=\"0.8\"/>\n";
}

void AlarmStrip(std::string& h, const Period& p, const TimelinePlot& t) {
    using P = TimelinePlot;
    h += "<rect x=\"" + Num(P::left) + "\" y=\"" + Num(P::alarmY) + "\" width=\"" + Num(P::plotW) + "\" height=\"" +
         Num(P::stripH) + "\" fill=\"#eef7ee\"/>\n";
    for (const AlarmSpan& a : AlarmSpans(p.c, p.shown)) {
        h += "<rect class=\"alarm\" x=\"" + Num(t.X(a.from)) + "\" y=\"" + Num(P::alarmY) + "\" width=\"" +
             Num(std::max(1.5, t.X(a.to) - t.X(a.from))) + "\" height=\"" + Num(P::stripH) + "\" fill=\"#c62828\"/>\n";
    }
}

// The check-ins (upper half of the strip) and check-outs (lower half) the driver sent.
void RequestMarks(std::string& h, const Period& p, const TimelinePlot& t) {
    using P = TimelinePlot;
    std::string ins, outs;
    for (size_t k : p.shown) {
        const Event& e = p.c.events[k];
        if (e.direction != Direction::ToExchange || !e.isMessage) continue;
        const bool in = e.message.Is("CheckIn"), out = e.message.Is("CheckOut");
        if (!in && !out) continue;
        const double x = t.X(e.utc);
        (in ? ins : outs) += "M" + Num(x) + " " + Num(P::marksY + (in ? 0 : P::stripH / 2)) + "v" + Num(P::stripH / 2);
    }
    h += "<path class=\"checkin\" d=\"" + (ins.empty() ? std::string("M0 0") : ins) +
         "\" stroke=\"#7c3aed\" stroke-width=\"1\"/>\n";
    h += "<path class=\"checkout\" d=\"" + (outs.empty() ? std::string("M0 0") : outs) +
         "\" stroke=\"#db2777\" stroke-width=\"1\"/>\n";
}

void Legend(std::string& h, const TimelinePlot& t) {
    h += "<p class=\"legend\"><span><i style=\"background:#3b82f6\"></i>exchange &rarr; driver</span>"
         "<span><i style=\"background:#10b981\"></i>driver &rarr; exchange</span>"
         "<span><i style=\"background:#e5484d;opacity:.5\"></i>outage</span>"
         "<span><i style=\"background:#f5a623\"></i>timeout</span>"
         "<span><i style=\"background:#c62828\"></i>alarm on</span>"
         "<span><i style=\"background:#7c3aed\"></i>check-in</span>"
         "<span><i style=\"background:#db2777\"></i>check-out</span>";
    if (!t.axis.gaps.empty()) h += "<span><i style=\"background:#dfe3ea\"></i>days without events, left out</span>";
    h += "</p>\n";
}

// Said in words as well: the bands are narrow, and how long the line was silent matters.
void GapList(std::string& h, const TimelinePlot& t) {
    if (t.axis.gaps.empty()) return;
    constexpr size_t kListed = 10;
    h += "<p class=\"facts\" id=\"timeline-gaps\">Left out of the timeline, days without any event: ";
    for (size_t i = 0; i < t.axis.gaps.size() && i < kListed; ++i) {
        const TimelineAxis::Gap& g = t.axis.gaps[i];
        h += (i ? "; " : "") + (g.days == 1 ? DayText(g.firstDay) : DayText(g.firstDay) + " to " + DayText(g.lastDay)) +
             " (" + std::to_string(g.days) + (g.days == 1 ? " day)" : " days)");
    }
    if (t.axis.gaps.size() > kListed) h += "; and " + std::to_string(t.axis.gaps.size() - kListed) + " more";
    h += ".</p>\n";
}

void TimelineSection(std::string& h, const Period& p) {
    using P = TimelinePlot;
    const TimelinePlot t(p.c, p.shown);
    h += "<section id=\"timeline\"><h2>Timeline: messages per hour, outages, timeouts, alarm, check-ins and "
         "check-outs</h2>\n";
    h += "<svg id=\"timeline-chart\" role=\"img\" width=\"" + Num(P::W) + "\" height=\"" + Num(P::H) +
         "\" viewBox=\"0 0 " + Num(P::W) + " " + Num(P::H) + "\">\n";
    h += "<rect x=\"" + Num(P::left) + "\" y=\"" + Num(P::chartTop) + "\" width=\"" + Num(P::plotW) + "\" height=\"" +
         Num(P::chartH) + "\" fill=\"#fbfcfe\" stroke=\"#d6dae3\"/>\n";
    GapBands(h, t);
    DayLines(h, p, t);
    RowLabels(h, t);
    OutageAndTimeoutBands(h, p, t);
    Series(h, t, t.fromExchange, 1, "#3b82f6", "rx");
    Series(h, t, t.toExchange, -1, "#10b981", "tx");
    h += "<line x1=\"" + Num(P::left) + "\" x2=\"" + Num(P::left + P::plotW) + "\" y1=\"" + Num(P::mid) + "\" y2=\"" +
         Num(P::mid) + "\" stroke=\"#9aa3b5\" stroke-width=\"0.6\"/>\n";
    AlarmStrip(h, p, t);
    RequestMarks(h, p, t);
    h += "</svg>\n";
    Legend(h, t);
    GapList(h, t);
    h += "</section>\n";
}

void RoundTripRow(std::string& h, const char* who, const std::vector<int64_t>& v) {
    h += std::string("<tr><td>") + who + "</td><td class=\"n\">" + std::to_string(v.size()) + "</td>";
    if (v.empty()) {
        h += "<td colspan=\"4\">none</td></tr>\n";
        return;
    }
    h += "<td class=\"n\">" + std::to_string(v.front()) + "</td><td class=\"n\">" + std::to_string(Percentile(v, 0.5)) +
         "</td><td class=\"n\">" + std::to_string(Percentile(v, 0.99)) + "</td><td class=\"n\">" +
         std::to_string(v.back()) + "</td></tr>\n";
}

void RoundTripSection(std::string& h, const Summary& s) {
    h += "<section id=\"round-trips\"><h2>Round trips of acknowledgements</h2>\n";
    constexpr int kBins = 12;  // 0 s .. 10 s, then 11 s and more
    long a[kBins] = {}, b[kBins] = {};
    for (int64_t ms : s.driverRoundTrips) a[std::min<int64_t>(kBins - 1, ms / 1000)]++;
    for (int64_t ms : s.exchangeRoundTrips) b[std::min<int64_t>(kBins - 1, ms / 1000)]++;
    long top = 1;
    for (int i = 0; i < kBins; ++i) top = std::max({top, a[i], b[i]});
    const double w = 520, hh = 200, l = 40, base = 170, bw = (w - l - 10) / kBins;
    h += "<svg id=\"round-trip-chart\" role=\"img\" width=\"" + Num(w) + "\" height=\"" + Num(hh) +
         "\" viewBox=\"0 0 " + Num(w) + " " + Num(hh) + "\">\n";
    h += "<line x1=\"" + Num(l) + "\" x2=\"" + Num(w - 10) + "\" y1=\"" + Num(base) + "\" y2=\"" + Num(base) +
         "\" stroke=\"#9aa3b5\"/>\n";
    // Heights on a square-root scale, so that the rare slow answers stay visible beside the many quick ones.
    const auto height = [&](long v) {
        return v == 0 ? 0.0 : std::max(2.0, 150.0 * std::sqrt(static_cast<double>(v) / static_cast<double>(top)));
    };
    for (int i = 0; i < kBins; ++i) {
        const double x = l + i * bw;
        h += "<rect class=\"bar\" x=\"" + Num(x + 2) + "\" y=\"" + Num(base - height(a[i])) + "\" width=\"" +
             Num(bw / 2 - 2) + "\" height=\"" + Num(height(a[i])) + "\" fill=\"#3b82f6\"><title>" +
             std::to_string(a[i]) + " answers of the exchange</title></rect>\n";
        h += "<rect class=\"bar\" x=\"" + Num(x + bw / 2) + "\" y=\"" + Num(base - height(b[i])) + "\" width=\"" +
             Num(bw / 2 - 2) + "\" height=\"" + Num(height(b[i])) + "\" fill=\"#10b981\"><title>" +
             std::to_string(b[i]) + " answers of the driver</title></rect>\n";
        h += "<text x=\"" + Num(x + 4) + "\" y=\"" + Num(base + 14) + "\">" + (i == kBins - 1 ? "\xE2\x89\xA5" : "") +
             std::to_string(i) + " s</text>\n";
    }
    h += "<text x=\"4\" y=\"20\">" + std::to_string(top) + "</text>\n</svg>\n";
    h += "<table id=\"round-trip-table\"><tr><th>answers</th><th>count</th><th>min ms</th><th>median ms</th><th>99th "
         "ms</th><th>max ms</th></tr>\n";
    RoundTripRow(h, "<i style=\"color:#3b82f6\">&#9632;</i> of the exchange to CheckIn/CheckOut", s.driverRoundTrips);
    RoundTripRow(h, "<i style=\"color:#10b981\">&#9632;</i> of the driver to the exchange", s.exchangeRoundTrips);
    h += "</table>\n<p class=\"facts\">The trace's times have whole seconds: a round trip is known to the "
         "second.</p>\n</section>\n";
}

void RefusalSection(std::string& h, const Summary& s) {
    h += "<section id=\"refusals\"><h2>Negative acknowledgements by code</h2>\n";
    if (s.refusals.empty()) {
        h += "<p class=\"facts\">None in this period.</p>\n";
    } else {
        long top = 1;
        for (const auto& r : s.refusals) top = std::max(top, r.count);
        const double rowH = 22, w = 520, hh = rowH * static_cast<double>(s.refusals.size()) + 8;
        h += "<svg id=\"refusal-chart\" role=\"img\" width=\"" + Num(w) + "\" height=\"" + Num(hh) +
             "\" viewBox=\"0 0 " + Num(w) + " " + Num(hh) + "\">\n";
        for (size_t i = 0; i < s.refusals.size(); ++i) {
            const auto& r = s.refusals[i];
            const double y = 4 + rowH * static_cast<double>(i);
            const double bw = std::max(2.0, 200.0 * static_cast<double>(r.count) / static_cast<double>(top));
            const std::string label = (r.direction == Direction::ToExchange ? "driver: " : "exchange: ") +
                                      ToUtf8(r.code.empty() ? "(none)" : r.code) + " " + ToUtf8(r.text);
            h += "<text x=\"4\" y=\"" + Num(y + 14) + "\">" + Escape(label.substr(0, 48)) + "</text>\n";
            h += "<rect class=\"bar\" x=\"270\" y=\"" + Num(y + 3) + "\" width=\"" + Num(bw) +
                 "\" height=\"14\" fill=\"" + (r.direction == Direction::ToExchange ? "#e5484d" : "#f5a623") + "\"/>\n";
            h += "<text x=\"" + Num(276 + bw) + "\" y=\"" + Num(y + 14) + "\">" + std::to_string(r.count) + "</text>\n";
        }
        h += "</svg>\n";
    }
    h += "</section>\n";
}

void LongestOutages(std::vector<Moment>& moments, const Period& p) {
    std::vector<Outage> outages = p.s.outages;
    std::sort(outages.begin(), outages.end(), [](const Outage& a, const Outage& b) { return a.seconds > b.seconds; });
    for (size_t i = 0; i < outages.size() && i < 5; ++i)
        moments.push_back(
            {"outage", TimeText(p.c.events[outages[i].start].local),
             "the line was down for " + Duration(outages[i].seconds) + (outages[i].end < 0 ? " (to the end)" : ""),
             static_cast<size_t>(outages[i].start), outages[i].seconds});
}

void SlowestAnswers(std::vector<Moment>& moments, const Period& p) {
    const Conversation& c = p.c;
    std::vector<size_t> slow;
    for (size_t k : p.shown)
        if (c.events[k].answers >= 0 && c.events[k].roundTripMs >= 2000) slow.push_back(k);
    std::stable_sort(slow.begin(), slow.end(),
                     [&](size_t a, size_t b) { return c.events[a].roundTripMs > c.events[b].roundTripMs; });
    for (size_t i = 0; i < slow.size() && i < 5; ++i) {
        const Event& e = c.events[slow[i]];
        const Event& q = c.events[static_cast<size_t>(e.answers)];
        moments.push_back({"slow answer", TimeText(q.local),
                           ToUtf8(q.message.command) + " #" + std::to_string(q.message.sequence) + " answered after " +
                               std::to_string(e.roundTripMs) + " ms" + (e.marks & kLate ? " (after the timeout)" : ""),
                           slow[i], e.roundTripMs / 1000});
    }
}

// The 10-minute windows with the most events of a mark (at least `least` of them).
void Bursts(std::vector<Moment>& moments, const Period& p, uint32_t mark, const std::string& kind,
            const std::string& noun, long least) {
    const Conversation& c = p.c;
    std::map<int64_t, std::pair<long, size_t>> windows;
    for (size_t k : p.shown) {
        if (!(c.events[k].marks & mark)) continue;
        auto& w = windows[c.events[k].utc / 600];
        if (w.first++ == 0) w.second = k;
    }
    std::vector<std::pair<long, size_t>> list;
    for (const auto& [key, w] : windows)
        if (w.first >= least) list.push_back(w);
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < list.size() && i < 5; ++i)
        moments.push_back({kind, TimeText(c.events[list[i].second].local),
                           std::to_string(list[i].first) + " " + noun + " within 10 minutes", list[i].second,
                           list[i].first});
}

std::vector<Moment> WorstMoments(const Period& p) {
    std::vector<Moment> moments;
    LongestOutages(moments, p);
    SlowestAnswers(moments, p);
    Bursts(moments, p, kNegative, "burst of refusals", "negative acknowledgements", 3);
    Bursts(moments, p, kTimeout, "timeout storm", "timeouts", 2);
    if (p.s.silenceFrom >= 0)
        moments.push_back({"longest silence", TimeText(p.c.events[p.s.silenceFrom].local),
                           "no traffic for " + Duration(p.s.longestSilence), static_cast<size_t>(p.s.silenceFrom),
                           p.s.longestSilence});
    return moments;
}

void WorstSection(std::string& h, const std::vector<Moment>& moments) {
    h += "<section id=\"worst\"><h2>Worst moments</h2>\n<table "
         "id=\"worst-table\"><tr><th>what</th><th>when</th><th>how bad</th><th></th></tr>\n";
    if (moments.empty()) h += "<tr><td colspan=\"4\">nothing stands out in this period</td></tr>\n";
    for (size_t i = 0; i < moments.size(); ++i)
        h += "<tr><td>" + Escape(moments[i].kind) + "</td><td>" + Escape(moments[i].when) + "</td><td>" +
             Escape(moments[i].what) + "</td><td><a href=\"#m" + std::to_string(i + 1) +
             "\">conversation</a></td></tr>\n";
    h += "</table>\n</section>\n";
}

// The eight shown events before each moment's and the eight after it, the moment's marked.
void ConversationSection(std::string& h, const Period& p, const std::vector<Moment>& moments) {
    h += "<section id=\"conversations\"><h2>The conversation around each moment</h2>\n";
    const Style plain;
    for (size_t i = 0; i < moments.size(); ++i) {
        const auto centre = std::lower_bound(p.shown.begin(), p.shown.end(), moments[i].at);
        const size_t at = static_cast<size_t>(centre - p.shown.begin());
        const size_t from = at >= 8 ? at - 8 : 0, to = std::min(p.shown.size(), at + 9);
        h += "<div class=\"moment\" id=\"m" + std::to_string(i + 1) + "\"><h3>" + Escape(moments[i].kind) + ", " +
             Escape(moments[i].when) + ": " + Escape(moments[i].what) + "</h3>\n<pre>";
        for (size_t k = from; k < to; ++k) {
            const std::string line = Escape(EventLine(p.c, p.shown[k], plain));
            h += k == at ? "<mark>" + line + "</mark>\n" : line + "\n";
        }
        h += "</pre></div>\n";
    }
    h += "</section>\n";
}

void NotesSection(std::string& h, const Conversation& c) {
    const auto notes = NoteLines(c.notes);
    if (notes.empty()) return;
    h += "<section id=\"input-notes\"><h2>Notes on the input</h2>\n<ul>\n";
    for (const auto& n : notes) h += "<li>" + Escape(n) + "</li>\n";
    h += "</ul>\n</section>\n";
}

}  // namespace

std::string ReportHtml(const Conversation& c, const Filter& filter) {
    Period p{c, {}, Summarize(c, filter)};
    for (size_t i = 0; i < c.events.size(); ++i)
        if (filter.Passes(c, c.events[i])) p.shown.push_back(i);
    const std::string title = Title(c);
    std::string h;
    Head(h, title);
    SummaryHeader(h, p, title);
    TimelineSection(h, p);
    h += "<div class=\"grid\">\n";
    RoundTripSection(h, p.s);
    RefusalSection(h, p.s);
    h += "</div>\n";
    const std::vector<Moment> moments = WorstMoments(p);
    WorstSection(h, moments);
    ConversationSection(h, p, moments);
    NotesSection(h, c);
    h += "</body>\n</html>\n";
    return h;
}

}  // namespace pbxtrace
