// SPDX-License-Identifier: MIT
// The report page: figures computed from the conversation, drawn as inline SVG.
#include "trace/report.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <queue>
#include <sstream>
#include <string_view>

#include "common/xml_text.h"

namespace pbxtrace {
namespace {

// For raw text on its way between tags. The lines State::Line makes are escaped already and must
// not pass through here again, or an ampersand would show as its entity.
std::string Escape(const std::string& text) { return pbxtools::XmlEscape(text); }

// The page as it is written: handed to the stream a piece at a time, so that a page of years of
// check-in marks is never held whole.
class Page {
public:
    explicit Page(std::ostream& out) : out_(out) {}
    // The last piece goes out when the page leaves scope, so the stream must outlive the page, and
    // the stream holds the whole document only after that.
    ~Page() { Flush(); }
    Page& operator+=(std::string_view text) {
        text_ += text;
        // The size is tested after the append, so the buffer may pass 65536 bytes by the length of
        // one piece before it is written out.
        if (text_.size() > (1u << 16)) Flush();
        return *this;
    }
    // The view points at this call's own parameter, which is fine because the append copies it
    // before the call returns.
    Page& operator+=(char c) { return *this += std::string_view(&c, 1); }
    void Flush() {
        out_ << text_;
        text_.clear();
    }

private:
    std::ostream& out_;
    std::string text_;
};

// One decimal is enough for drawing: 409.33 becomes "409.3". It keeps the many coordinates of a
// long timeline short.
std::string Num(double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f", v);
    return s;
}

// Two units at most, the remainder cut off and not rounded: 59 gives "59 s", 125 gives "2 min 5
// s", 3725 gives "1 h 2 min".
std::string Duration(int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

// The start of the bucket of `bucket` seconds that holds t, before 1970 as well.
int64_t Floor(int64_t t, int64_t bucket) {
    // Integer division rounds towards zero, which for a negative time would be the later bucket.
    // With a bucket of 60, -1 gives -((1 + 59) / 60) * 60 = -60, and -60 stays -60.
    return t >= 0 ? t / bucket * bucket : -((-t + bucket - 1) / bucket) * bucket;
}

// What a bucket is called on the page: "per hour", "/h".
const char* BucketName(int64_t bucket) { return bucket == 60 ? "minute" : bucket == 600 ? "ten minutes" : "hour"; }
// Like BucketName it knows the three sizes TimelineBucket returns; a size other than 60 and 600
// would be called an hour.
const char* BucketUnit(int64_t bucket) { return bucket == 60 ? "/min" : bucket == 600 ? "/10 min" : "/h"; }

std::string DayText(const Civil& d) {
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

}  // namespace

// firstBucket counts on from one segment to the next, so the last segment's start plus its own
// length is the total. There must be at least one segment, which TimelineAxisBuilder::Finish
// provides.
size_t TimelineAxis::Buckets() const {
    const Segment& last = segments.back();
    return last.firstBucket + static_cast<size_t>((last.to - last.from) / bucket);
}

// Finds the first segment that starts after the instant and steps back one. An instant inside a
// gap therefore belongs to the segment before the gap, and one before the whole axis to segment 0.
size_t TimelineAxis::SegmentOf(int64_t utc) const {
    const auto after = std::upper_bound(segments.begin(), segments.end(), utc,
                                        [](int64_t t, const Segment& s) { return t < s.from; });
    return after == segments.begin() ? 0 : static_cast<size_t>(after - segments.begin()) - 1;
}

size_t TimelineAxis::Bucket(int64_t utc) const {
    const Segment& s = segments[SegmentOf(utc)];
    const size_t buckets = static_cast<size_t>((s.to - s.from) / bucket);
    // An instant outside its segment is clamped to the nearest bucket: before the start to the
    // first, in the gap or past the end to the last. The comparison comes first because a negative
    // difference cast to size_t would be huge.
    return s.firstBucket + (utc < s.from ? 0 : std::min(buckets - 1, static_cast<size_t>((utc - s.from) / bucket)));
}

// Picks the bucket so that the drawing has a readable number of steps: 7200 s still gives minutes,
// about 120 of them, and 7201 s gives ten minutes. The limits must agree with State::kBucketSpans,
// which decides when the finer counts are thrown away.
int64_t TimelineBucket(int64_t spanSeconds) {
    if (spanSeconds <= 2 * 3600) return 60;
    if (spanSeconds <= 12 * 3600) return 600;
    return 3600;
}

// Events come in the order of the conversation. A stretch goes on until at least one whole local
// day has passed without an event; a quiet night alone does not split the axis.
void TimelineAxisBuilder::Add(int64_t utc, const Civil& local) {
    const int64_t day = DaysFromCivil(local.year, local.month, local.day);
    if (!started_) {
        started_ = true;
        open_ = {utc, utc};
        lastDay_ = day;
    } else if (day >= lastDay_ + 2) {
        stretches_.push_back(open_);
        // Only the empty days are named. With the last event on day 100 and this one on day 104,
        // the gap runs from day 101 to day 103 and counts 104 - 100 - 1 = 3 days. Each gap is
        // stored together with a closed stretch, so gap i lies between segments i and i + 1.
        gaps_.push_back(
            {CivilFromSeconds((lastDay_ + 1) * 86400), CivilFromSeconds((day - 1) * 86400), day - lastDay_ - 1});
        open_ = {utc, utc};
    }
    // The maximum is kept because a later event may carry an earlier time: the stretch must not
    // shrink, nor the day go back and make a false gap afterwards.
    lastDay_ = std::max(lastDay_, day);
    open_.last = std::max(open_.last, utc);
}

// Turns the stretches into segments on bucket boundaries. It works on a copy with the open stretch
// appended, so the builder itself is left as it was.
TimelineAxis TimelineAxisBuilder::Finish(int64_t bucket) {
    TimelineAxis axis;
    axis.bucket = bucket;
    if (!started_) {
        // Without events the axis still gets one segment of one bucket, because Buckets, SegmentOf
        // and the drawing read a segment unconditionally and divide by the axis length.
        axis.segments.push_back({0, bucket, 0});
        return axis;
    }
    std::vector<Stretch> all = stretches_;
    all.push_back(open_);
    size_t first = 0;
    for (const Stretch& s : all) {
        // The end is exclusive and includes the bucket of the last event. With a bucket of 3600, a
        // stretch from 3700 to 7300 becomes 3600 to 10800, two buckets; a single event gets one.
        const TimelineAxis::Segment seg{Floor(s.first, bucket), Floor(s.last, bucket) + bucket, first};
        axis.segments.push_back(seg);
        first += static_cast<size_t>((seg.to - seg.from) / bucket);
    }
    axis.gaps = gaps_;
    return axis;
}

// The same axis for a conversation already held in memory; the indices in shown must be in event
// order, as the builder expects.
TimelineAxis TimelineAxisOf(const Conversation& c, const std::vector<size_t>& shown, int64_t bucket) {
    TimelineAxisBuilder axis;
    for (size_t k : shown) axis.Add(c.events[k].utc, c.events[k].local);
    return axis.Finish(bucket);
}

namespace {

// Compares byte by byte. The cast to unsigned char is needed because tolower is undefined for the
// negative values a plain char may have for letters beyond ASCII.
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IsNameField(std::string_view field) { return SameNoCase(field, "FirstName") || SameNoCase(field, "LastName"); }

// A name's initial (Windows-1250: one byte a letter) and a full stop; nothing for no name.
std::string Initial(std::string_view name) {
    // Leading blanks are skipped: "  abc" gives "a.", and a value of blanks alone gives an empty
    // string. An initial put in again comes out the same, so redacting twice changes nothing more.
    const size_t at = name.find_first_not_of(' ');
    return at == std::string_view::npos ? std::string() : std::string(1, name[at]) + ".";
}

// The values of Field="FirstName" and Field="LastName" in a message's text as it was traced
// (one the reader could not take apart included), either quote, any letter case of the names.
std::string RedactedText(std::string text) {
    // The search runs on a lowered copy and the edits go to both strings. Lowering replaces byte
    // by byte, so an offset found in one holds in the other as long as both get replacements of
    // equal length.
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {"firstname", "lastname"}) {
        // The search goes on just after the start of the name found. The replacement lies further
        // right, so this position stays valid although the text has become shorter.
        for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            // The name stands as a Field's value: quoted, then Value= (blanks allowed about the =).
            if (at == 0 || (lower[at - 1] != '"' && lower[at - 1] != '\'')) continue;
            size_t v = lower.find("value", at);
            const size_t close = lower.find('>', at);
            // The value must come before the next '>', or it would belong to another tag and the
            // wrong text would be cut.
            if (v == std::string::npos || (close != std::string::npos && v > close)) continue;
            v = lower.find_first_of("\"'", v);
            if (v == std::string::npos) continue;
            // The value ends at the same kind of quote that opened it, so an apostrophe inside
            // double quotes does not end it early.
            const size_t end = lower.find(lower[v], v + 1);
            // In a text cut off before the closing quote, the rest up to the end counts as the
            // value and is shortened with it.
            const size_t stop = end == std::string::npos ? text.size() : end;
            const std::string initial = Initial(std::string_view(text).substr(v + 1, stop - v - 1));
            // Only what stands between the quotes changes: Field="FirstName" Value="Abcd" becomes
            // Field="FirstName" Value="A.".
            text.replace(v + 1, stop - v - 1, initial);
            lower.replace(v + 1, stop - v - 1, initial);
        }
    }
    return text;
}

}  // namespace

// A name is held twice, in the parsed fields and in the traced text, and both must be shortened
// because the page's lines are made from the message.
void RedactGuestNames(Message& m) {
    for (auto& [field, value] : m.fields)
        if (IsNameField(field)) value = Initial(value);
    m.text = RedactedText(m.text);
}

// Follows the alarm from event to event: on_ says it is lit, down_ that an outage lit it or came
// on top, since_ when it began, and activity_ when the link last showed life. Events must come in
// time order.
void AlarmBuilder::Add(const Event& e) {
    // An alarm from timeouts alone lapses after 120 s without activity; one with an outage waits
    // for the recovery. The lapse is noticed at the next event but dated back: with activity at
    // 1000, a timeout at 1010 and the next event at 1200, the span is 1010 to 1121.
    if (on_ && !down_ && e.utc - activity_ > 120) {
        spans_.push_back({since_, activity_ + 121});
        on_ = false;
    }
    // An acknowledgement the driver sends counts as activity only when it is positive; a negative
    // one leaves activity_ as it was.
    const bool positiveAck = e.direction == Direction::ToExchange && e.isMessage && e.message.Is("Acknowledgment") &&
                             !(e.marks & kNegative);
    if (e.marks & (kOutage | kTimeout)) {
        // Further timeouts or outages while the alarm is lit keep its first start, so that one
        // alarm gives one span.
        if (!on_) since_ = e.utc;
        on_ = true;
        // A timeout during an outage must not clear down_, or the alarm could lapse before the
        // line has recovered.
        down_ = down_ || (e.marks & kOutage);
    } else if (e.marks & kRecovery) {
        if (on_) spans_.push_back({since_, e.utc});
        // A recovery puts out the alarm whatever lit it, and counts as activity from which the
        // next 120 s run.
        on_ = down_ = false;
        activity_ = e.utc;
    } else if (e.marks & kStart) {
        activity_ = e.utc;
    } else if (e.isMessage && (e.direction == Direction::FromExchange || positiveAck ||
                               (e.direction == Direction::ToExchange && !e.message.Is("Acknowledgment")))) {
        activity_ = e.utc;
    }
    any_ = true;
    lastUtc_ = e.utc;
}

std::vector<AlarmSpan> AlarmBuilder::Finish() {
    // An alarm still lit reaches to the last event seen. Clearing on_ afterwards keeps a second
    // call from adding the same span again.
    if (on_ && any_) spans_.push_back({since_, lastUtc_});
    on_ = false;
    return spans_;
}

std::vector<AlarmSpan> AlarmSpans(const Conversation& c, const std::vector<size_t>& shown) {
    AlarmBuilder alarm;
    for (size_t k : shown) alarm.Add(c.events[k]);
    return alarm.Finish();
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
// The lines of the shown events around one of them, the centre's marked: rendered while the
// events pass, since the worst moments are known only at the end.
struct Context {
    // Places count the events the filter let through, not the index in the conversation.
    size_t at = 0;                   // the centre: its place among the shown events
    size_t first = 0;                // the place of lines[0]
    std::vector<std::string> lines;  // escaped
    // Full when the line at place at + 8 is there. For a centre at 20 with first 12 that takes 17
    // lines: 12 + 17 = 29 = 20 + 9.
    bool Complete() const { return first + lines.size() >= at + 9; }
};

struct Moment {
    std::string kind, when, what;
    // Shared with the builder's list of contexts still filling, so lines that arrive after a
    // moment was ranked still appear in it.
    std::shared_ptr<Context> context;
};

// What every section draws from, gathered event by event: the files and notes, the summary of
// the events the filter lets through, and for the timeline the hours, days and marks that have
// events.
struct Period {
    // The references point into the builder's state and to locals of ReportBuilder::Finish, so a
    // Period must not outlive that call.
    const Conversation& c;  // files and notes
    const Figures& s;
    size_t shown = 0;
    // Meaningful only when shown is not 0; SummaryHeader tests that before it prints them.
    Civil first, last;
    const TimelineAxis& axis;
    const std::map<int64_t, std::pair<long, long>>& counts;    // bucket -> messages from, to the exchange
    const std::map<int64_t, std::pair<int64_t, Civil>>& days;  // local day -> its first event
    const std::vector<std::pair<int64_t, Civil>>& timeouts;
    const std::vector<AlarmSpan>& alarms;
    const std::vector<int64_t>&checkIns, &checkOuts;
};

std::string Title(const Conversation& c) {
    std::string title = "pbxlink link health";
    if (!c.files.empty()) {
        const FileInfo& f = c.files.front();
        // A file whose name was recognised is shown as its tag and number, another by the last
        // part of its path. Only the first file gives the title its name.
        title += ": " + (f.named ? f.tag + "-" + std::to_string(f.number) : BaseName(f.path));
    }
    return title;
}

void Head(Page& h, const std::string& title) {
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Escape(title) +
         "</title>\n";
    h += kStyle;
    h += "</head>\n<body>\n";
}

void SummaryHeader(Page& h, const Period& p, const std::string& title) {
    const Conversation& c = p.c;
    const Figures& s = p.s;
    std::string period = "no events";
    if (p.shown) period = TimeText(p.first) + " to " + TimeText(p.last);
    h += "<header id=\"summary\"><h1>" + Escape(title) + "</h1>\n<p class=\"facts\">" + Escape(period) +
         " &middot; <b>" + std::to_string(c.files.size()) + "</b> files &middot; <b>" + std::to_string(s.events) +
         "</b> events &middot; <b>" + std::to_string(s.outages.size()) + "</b> outages &middot; <b>" +
         std::to_string(s.timeouts) + "</b> timeouts &middot; <b>";
    long refusals = 0;
    // The figures hold one entry for each kind of refusal, so the total has to be added up here.
    for (const auto& r : s.refusals) refusals += r.count;
    h += std::to_string(refusals) + "</b> negative acknowledgements</p></header>\n";
}

// The timeline's drawing: its geometry, the counts of each bucket in each direction, and the one mapping
// of an instant to its x, across the gaps as well.
class TimelinePlot {
public:
    static constexpr double W = 1160, left = 48, right = 12, chartTop = 10, chartH = 170, stripH = 12;
    static constexpr double plotW = W - left - right;
    // The rows are stacked, each measured from the one above: the alarm strip at 10 + 170 + 8 =
    // 188, the marks at 206, the day labels at 232, which makes the drawing 240 high. A change to
    // one height moves all below it.
    static constexpr double alarmY = chartTop + chartH + 8, marksY = alarmY + stripH + 6, axisY = marksY + stripH + 14;
    static constexpr double H = axisY + 8;
    // The exchange's messages above the middle line, the driver's below it: at a busy hotel the
    // two are nearly equal, and one drawn over the other would hide it.
    static constexpr double mid = chartTop + chartH / 2;

    explicit TimelinePlot(const Period& p)
        : axis(p.axis),
          buckets(axis.Buckets()),
          // Each gap as a narrow band of its own; many of them take a quarter of the plot at most.
          gapW(axis.gaps.empty() ? 0 : std::min(16.0, plotW / 4 / static_cast<double>(axis.gaps.size()))),
          hoursW(plotW - gapW * static_cast<double>(axis.gaps.size())),
          fromExchange(buckets, 0),
          toExchange(buckets, 0) {
        for (const auto& [bucket, n] : p.counts) {
            // Added and not assigned, because the axis clamps times outside a segment and several
            // counted buckets may then land in the same one.
            fromExchange[axis.Bucket(bucket)] += n.first;
            toExchange[axis.Bucket(bucket)] += n.second;
        }
        // One peak for both directions, so that the two halves have the same scale. It starts at
        // 1, which keeps Series from dividing by zero when there are no messages.
        for (size_t i = 0; i < buckets; ++i) peak = std::max({peak, fromExchange[i], toExchange[i]});
    }

    // Lays the segments end to end in hoursW pixels and adds one gapW for each gap passed. With
    // segments of 10 and 20 hours and one gap, hoursW is 1084: the first ends at 48 + 1084 * 10 /
    // 30 = 409.3 and the second starts at 425.3, 16 further on.
    double X(int64_t t) const {
        const std::vector<TimelineAxis::Segment>& segments = axis.segments;
        const size_t i = axis.SegmentOf(t);
        const TimelineAxis::Segment& seg = segments[i];
        const double base = left + gapW * static_cast<double>(i);
        // Strictly later than the end: the end itself is the right edge of the segment, where the
        // grey band begins.
        const bool inGap = t > seg.to && i + 1 < segments.size();
        const double onAxis = static_cast<double>(static_cast<int64_t>(seg.firstBucket) * axis.bucket +
                                                  ((inGap ? seg.to : t) - seg.from));
        const double x = base + hoursW * onAxis / static_cast<double>(static_cast<int64_t>(buckets) * axis.bucket);
        if (!inGap) return x;
        // Inside a gap the x moves in proportion to the time, from the left edge of the band to
        // its right one, so an outage that ends in a gap ends within the band.
        return x + gapW * static_cast<double>(t - seg.to) / static_cast<double>(segments[i + 1].from - seg.to);
    }

    // The order of these members matters: they are initialised as declared, buckets reads axis and
    // hoursW reads gapW. The axis is a reference and must outlive the plot.
    const TimelineAxis& axis;
    const size_t buckets;
    // The plot is 1100 wide. Three gaps take 16 each and leave 1052 for the hours; from 18 gaps
    // on, the quarter of 275 is shared among them, for instance 2.75 each for 100 gaps.
    const double gapW, hoursW;
    std::vector<long> fromExchange, toExchange;
    long peak = 1;
};

// The days left out: a grey band each, between the hours before and after it.
void GapBands(Page& h, const TimelinePlot& t) {
    using P = TimelinePlot;
    for (size_t i = 0; i < t.axis.gaps.size(); ++i) {
        const TimelineAxis::Gap& g = t.axis.gaps[i];
        // Gap i starts where segment i ends, which relies on the order in which the axis builder
        // stores both.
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
void DayLines(Page& h, const Period& p, const TimelinePlot& t) {
    using P = TimelinePlot;
    const auto& days = p.days;
    // Rounded up so that at most 16 labels are written: 40 days give 40 / 16 = 2, plus 1 for the
    // remainder, so each third day has its label.
    const size_t every = std::max<size_t>(1, days.size() / 16 + (days.size() % 16 ? 1 : 0));
    size_t n = 0;
    for (const auto& [d, v] : days) {
        // Its line: midnight, or the start of its hours.
        const Civil& l = v.second;
        // Midnight is found by taking the event's local time of day from its UTC: 30610 s back for
        // 08:30:10. It may lie before the segment's start, in a gap or left of the plot, and is
        // then moved to that start.
        const double x = t.X(std::max(t.axis.segments[t.axis.SegmentOf(v.first)].from,
                                      v.first - (l.hour * 3600 + l.minute * 60 + l.second)));
        h += "<line x1=\"" + Num(x) + "\" x2=\"" + Num(x) + "\" y1=\"" + Num(P::chartTop) + "\" y2=\"" +
             Num(P::marksY + P::stripH) + "\" stroke=\"#e3e6ee\"/>\n";
        // The counter goes up for unlabelled days too, which keeps the labels at even steps.
        if (n++ % every == 0) {
            char label[16];
            std::snprintf(label, sizeof label, "%02d.%02d.", v.second.day, v.second.month);
            h += "<text x=\"" + Num(x + 2) + "\" y=\"" + Num(P::axisY) + "\">" + label + "</text>\n";
        }
    }
}

void RowLabels(Page& h, const TimelinePlot& t) {
    using P = TimelinePlot;
    // The peak stands at the top and again at the bottom, since both halves reach their full
    // height at the same count.
    h += "<text x=\"4\" y=\"" + Num(P::chartTop + 10) + "\">" + std::to_string(t.peak) + BucketUnit(t.axis.bucket) +
         "</text>\n";
    h += "<text x=\"4\" y=\"" + Num(P::chartTop + P::chartH / 2 - 4) + "\">in \xE2\x86\x91</text>\n";
    h += "<text x=\"4\" y=\"" + Num(P::chartTop + P::chartH / 2 + 12) + "\">out \xE2\x86\x93</text>\n";
    h += "<text x=\"4\" y=\"" + Num(P::chartTop + P::chartH - 2) + "\">" + std::to_string(t.peak) +
         BucketUnit(t.axis.bucket) + "</text>\n";
    h += "<text x=\"4\" y=\"" + Num(P::alarmY + 10) + "\">alarm</text>\n";
    h += "<text x=\"4\" y=\"" + Num(P::marksY + 10) + "\">in/out</text>\n";
}

void OutageAndTimeoutBands(Page& h, const Period& p, const TimelinePlot& t) {
    using P = TimelinePlot;
    for (const auto& o : p.s.outages) {
        const double x0 = t.X(o.utc), x1 = t.X(o.utc + o.seconds);
        // At least 4 wide, so that an outage of seconds stays visible in a chart of weeks; the
        // tooltip has the true length.
        h += "<rect class=\"outage\" x=\"" + Num(x0) + "\" y=\"" + Num(P::chartTop) + "\" width=\"" +
             Num(std::max(4.0, x1 - x0)) + "\" height=\"" + Num(P::chartH) +
             "\" fill=\"#e5484d\" fill-opacity=\"0.45\"><title>outage " + Escape(TimeText(o.local)) + ", " +
             Duration(o.seconds) + "</title></rect>\n";
    }
    for (const auto& [utc, local] : p.timeouts) {
        const double x = t.X(utc);
        // The mark is 2 wide and starts 1 to the left, which centres it on the instant.
        h += "<rect class=\"timeout\" x=\"" + Num(x - 1) + "\" y=\"" + Num(P::chartTop) + "\" width=\"2\" height=\"" +
             Num(P::chartH) + "\" fill=\"#f5a623\" fill-opacity=\"0.7\"><title>timeout " + Escape(TimeText(local)) +
             "</title></rect>\n";
    }
}

// One direction's messages per bucket as a polygon off the middle line (sign 1 up, -1 down).
void Series(Page& h, const TimelinePlot& t, const std::vector<long>& v, double sign, const char* colour,
            const char* cls) {
    using P = TimelinePlot;
    const std::vector<TimelineAxis::Segment>& segments = t.axis.segments;
    // Appended piece by piece: GCC 12 warns wrongly of overlapping copies on a chain of "x" + s.
    std::string points;
    // Adds one "x,y" pair, with a blank before it unless it is the first, as the points attribute
    // needs.
    const auto point = [&](double x, double y) {
        if (!points.empty()) points += ' ';
        points += Num(x);
        points += ',';
        points += Num(y);
    };
    // The outline starts and ends on the middle line, so the filled area lies between that line
    // and the counts.
    point(t.X(segments.front().from), P::mid);
    for (size_t n = 0; n < segments.size(); ++n) {
        const TimelineAxis::Segment& seg = segments[n];
        if (n > 0) {  // along the middle line across the gap
            point(t.X(segments[n - 1].to), P::mid);
            point(t.X(seg.from), P::mid);
        }
        const int64_t step = t.axis.bucket;
        for (int64_t from = seg.from; from < seg.to; from += step) {
            // Counts on across the segments from the segment's first bucket, the same numbering
            // TimelineAxis::Bucket gives.
            const size_t i = seg.firstBucket + static_cast<size_t>((from - seg.from) / step);
            // The full height is 85 - 2 = 83, just short of the frame. With a peak of 10, a count
            // of 5 lies at 95 - 41.5 = 53.5 upwards and at 136.5 downwards.
            const double y = P::mid -
                             sign * (P::chartH / 2 - 2) * static_cast<double>(v[i]) / static_cast<double>(t.peak);
            // Two points at the same height for each bucket draw a flat step over its width, not a
            // slope between neighbours.
            point(t.X(from), y);
            point(t.X(from + step), y);
        }
    }
    point(t.X(segments.back().to), P::mid);
    h += std::string("<polygon class=\"") + cls + "\" points=\"" + points + "\" fill=\"" + colour +
         "\" fill-opacity=\"0.45\" stroke=\"" + colour + "\" stroke-width=\"0.8\"/>\n";
}

void AlarmStrip(Page& h, const Period& p, const TimelinePlot& t) {
    using P = TimelinePlot;
    h += "<rect x=\"" + Num(P::left) + "\" y=\"" + Num(P::alarmY) + "\" width=\"" + Num(P::plotW) + "\" height=\"" +
         Num(P::stripH) + "\" fill=\"#eef7ee\"/>\n";
    for (const AlarmSpan& a : p.alarms) {
        // A span of no length or very little still gets 1.5 of width, or it would vanish.
        h += "<rect class=\"alarm\" x=\"" + Num(t.X(a.from)) + "\" y=\"" + Num(P::alarmY) + "\" width=\"" +
             Num(std::max(1.5, t.X(a.to) - t.X(a.from))) + "\" height=\"" + Num(P::stripH) + "\" fill=\"#c62828\"/>\n";
    }
}

// The check-ins (upper half of the strip) and check-outs (lower half) the driver sent.
void RequestMarks(Page& h, const Period& p, const TimelinePlot& t) {
    using P = TimelinePlot;
    h += "<path class=\"checkin\" d=\"";
    // Without marks the path gets a lone move, which draws nothing but leaves the attribute with
    // valid contents.
    if (p.checkIns.empty()) h += "M0 0";
    // All marks share one path, a move and a stroke of 6 down for each, which is far shorter than
    // an element of its own for each check-in.
    for (int64_t utc : p.checkIns) h += "M" + Num(t.X(utc)) + " " + Num(P::marksY) + "v" + Num(P::stripH / 2);
    h += "\" stroke=\"#7c3aed\" stroke-width=\"1\"/>\n";
    h += "<path class=\"checkout\" d=\"";
    if (p.checkOuts.empty()) h += "M0 0";
    for (int64_t utc : p.checkOuts)
        h += "M" + Num(t.X(utc)) + " " + Num(P::marksY + P::stripH / 2) + "v" + Num(P::stripH / 2);
    h += "\" stroke=\"#db2777\" stroke-width=\"1\"/>\n";
}

void Legend(Page& h, const TimelinePlot& t) {
    // The colours are repeated by hand from the functions that draw the bands, series and marks;
    // change them together.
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
void GapList(Page& h, const TimelinePlot& t) {
    if (t.axis.gaps.empty()) return;
    // A long list is cut: of 13 gaps the first ten are named and "; and 3 more" follows.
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

void TimelineSection(Page& h, const Period& p) {
    using P = TimelinePlot;
    const TimelinePlot t(p);
    h += std::string("<section id=\"timeline\"><h2>Timeline: messages per ") + BucketName(t.axis.bucket) +
         ", outages, timeouts, alarm, check-ins and check-outs</h2>\n";
    h += "<svg id=\"timeline-chart\" role=\"img\" width=\"" + Num(P::W) + "\" height=\"" + Num(P::H) +
         "\" viewBox=\"0 0 " + Num(P::W) + " " + Num(P::H) + "\">\n";
    h += "<rect x=\"" + Num(P::left) + "\" y=\"" + Num(P::chartTop) + "\" width=\"" + Num(P::plotW) + "\" height=\"" +
         Num(P::chartH) + "\" fill=\"#fbfcfe\" stroke=\"#d6dae3\"/>\n";
    // SVG paints in document order, so the order of these calls decides what lies on top: the gap
    // bands and day lines at the back, the outages over them, then the two series, which are half
    // transparent and let the outages show.
    GapBands(h, t);
    DayLines(h, p, t);
    RowLabels(h, t);
    OutageAndTimeoutBands(h, p, t);
    Series(h, t, t.fromExchange, 1, "#3b82f6", "rx");
    Series(h, t, t.toExchange, -1, "#10b981", "tx");
    // Drawn after the series so that their outlines do not cover the middle line.
    h += "<line x1=\"" + Num(P::left) + "\" x2=\"" + Num(P::left + P::plotW) + "\" y1=\"" + Num(P::mid) + "\" y2=\"" +
         Num(P::mid) + "\" stroke=\"#9aa3b5\" stroke-width=\"0.6\"/>\n";
    AlarmStrip(h, p, t);
    RequestMarks(h, p, t);
    h += "</svg>\n";
    Legend(h, t);
    GapList(h, t);
    h += "</section>\n";
}

// The label is written unescaped because it carries markup of its own; callers pass fixed text,
// not text from the trace.
void RoundTripRow(Page& h, const char* who, const RoundTrips& v) {
    h += std::string("<tr><td>") + who + "</td><td class=\"n\">" + std::to_string(v.Count()) + "</td>";
    // With no round trips one cell spans the four figure columns, and the minimum, maximum and
    // percentiles are not asked for.
    if (v.Empty()) {
        h += "<td colspan=\"4\">none</td></tr>\n";
        return;
    }
    h += "<td class=\"n\">" + std::to_string(v.Min()) + "</td><td class=\"n\">" + std::to_string(v.Percentile(0.5)) +
         "</td><td class=\"n\">" + std::to_string(v.Percentile(0.99)) + "</td><td class=\"n\">" +
         std::to_string(v.Max()) + "</td></tr>\n";
}

void RoundTripSection(Page& h, const Figures& s) {
    h += "<section id=\"round-trips\"><h2>Round trips of acknowledgements</h2>\n";
    constexpr int kBins = 12;  // 0 s .. 10 s, then 11 s and more
    long a[kBins] = {}, b[kBins] = {};
    // Here driverRoundTrips are the exchange's answers to the driver's requests, drawn in blue,
    // and exchangeRoundTrips the driver's answers. 3400 ms falls into bin 3, 15000 ms into the
    // last one, min(11, 15) = 11. Each time comes with its number of occurrences.
    for (const auto& [ms, n] : s.driverRoundTrips.Counts()) a[std::min<int64_t>(kBins - 1, ms / 1000)] += n;
    for (const auto& [ms, n] : s.exchangeRoundTrips.Counts()) b[std::min<int64_t>(kBins - 1, ms / 1000)] += n;
    // Starts at 1 so that the heights can be divided by it even when no answer was measured.
    long top = 1;
    for (int i = 0; i < kBins; ++i) top = std::max({top, a[i], b[i]});
    const double w = 520, hh = 200, l = 40, base = 170, bw = (w - l - 10) / kBins;
    h += "<svg id=\"round-trip-chart\" role=\"img\" width=\"" + Num(w) + "\" height=\"" + Num(hh) +
         "\" viewBox=\"0 0 " + Num(w) + " " + Num(hh) + "\">\n";
    h += "<line x1=\"" + Num(l) + "\" x2=\"" + Num(w - 10) + "\" y1=\"" + Num(base) + "\" y2=\"" + Num(base) +
         "\" stroke=\"#9aa3b5\"/>\n";
    // Heights on a square-root scale, so that the rare slow answers stay visible beside the many quick ones.
    const auto height = [&](long v) {
        // With a top of 100, a single answer is 150 * sqrt(0.01) = 15 high, where a linear scale
        // would give 1.5. No answers give no bar, and a count above zero at least 2.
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

void RefusalSection(Page& h, const Figures& s) {
    h += "<section id=\"refusals\"><h2>Negative acknowledgements by code</h2>\n";
    if (s.refusals.empty()) {
        h += "<p class=\"facts\">None in this period.</p>\n";
    } else {
        long top = 1;
        for (const auto& r : s.refusals) top = std::max(top, r.count);
        // The drawing grows with the number of codes: five rows give 5 * 22 + 8 = 118.
        const double rowH = 22, w = 520, hh = rowH * static_cast<double>(s.refusals.size()) + 8;
        h += "<svg id=\"refusal-chart\" role=\"img\" width=\"" + Num(w) + "\" height=\"" + Num(hh) +
             "\" viewBox=\"0 0 " + Num(w) + " " + Num(hh) + "\">\n";
        for (size_t i = 0; i < s.refusals.size(); ++i) {
            const auto& r = s.refusals[i];
            const double y = 4 + rowH * static_cast<double>(i);
            // The longest bar is 200, so it ends at 470 and its count starts at 476, within the
            // width of 520.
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

// Row i links to the anchor m1, m2 and so on that ConversationSection gives its blocks, so both
// must get the same list in the same order.
void WorstSection(Page& h, const std::vector<Moment>& moments) {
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
void ConversationSection(Page& h, const std::vector<Moment>& moments) {
    h += "<section id=\"conversations\"><h2>The conversation around each moment</h2>\n";
    for (size_t i = 0; i < moments.size(); ++i) {
        const Context& c = *moments[i].context;
        h += "<div class=\"moment\" id=\"m" + std::to_string(i + 1) + "\"><h3>" + Escape(moments[i].kind) + ", " +
             Escape(moments[i].when) + ": " + Escape(moments[i].what) + "</h3>\n<pre>";
        // The lines were escaped when they were rendered and are written as they are. The centre
        // is found by its place, first + k, since near the start of the period fewer than eight
        // lines come before it. A context without lines gives an empty block.
        for (size_t k = 0; k < c.lines.size(); ++k)
            h += c.first + k == c.at ? "<mark>" + c.lines[k] + "</mark>\n" : c.lines[k] + "\n";
        h += "</pre></div>\n";
    }
    h += "</section>\n";
}

void NotesSection(Page& h, const Conversation& c) {
    const auto notes = NoteLines(c.notes);
    // Without notes the section is left out altogether, heading included.
    if (notes.empty()) return;
    h += "<section id=\"input-notes\"><h2>Notes on the input</h2>\n<ul>\n";
    for (const auto& n : notes) h += "<li>" + Escape(n) + "</li>\n";
    h += "</ul>\n</section>\n";
}

}  // namespace

// The report gathered event by event. The worst moments are known only at the end, so each
// candidate keeps the lines around it as they pass: an outage from its start, an answer slower
// than the fifth slowest so far, each ten minutes with a refusal or a timeout, the traffic line
// before the longest silence so far; only the five best of a kind (and the open ones) are kept.
struct ReportBuilder::State {
    explicit State(const Filter& f) : summary(f) {}

    // An event of its own together with a copy of the one it answers, so that its line can still
    // be rendered when the caller's events are gone.
    struct Shown {
        Event e;
        std::unique_ptr<Event> answered;
    };
    struct Ranked {
        int64_t weight = 0;
        std::string when, what;
        std::shared_ptr<Context> context;
    };
    // Ten minutes of events of one mark, by their utc / 600.
    struct Window {
        bool open = false;
        int64_t key = 0;
        long count = 0;
        Civil local;
        std::shared_ptr<Context> context;
    };

    // Rendered and escaped once; the text is then shared by the contexts that need it.
    std::string Line(const Shown& s) const {
        std::string line = EventLineHead(s.e, plain);
        EventLineTail(line, s.e, s.answered.get(), plain);
        return pbxtools::XmlEscape(line);
    }

    // Takes the lines from eight before the centre up to the newest event and leaves the rest to
    // Add through filling. The current event must already be in recent, and recentBase must not
    // have passed the first place wanted; the trimming at the end of Add sees to that.
    std::shared_ptr<Context> Around(size_t at) {
        auto c = std::make_shared<Context>();
        c->at = at;
        c->first = at >= 8 ? at - 8 : 0;
        for (size_t k = c->first; k < shown; ++k) c->lines.push_back(Line(recent[k - recentBase]));
        if (!c->Complete()) filling.push_back(c);
        return c;
    }

    // Asked before the texts and the context are built, which costs far more than this count.
    // Equal weights already listed go ahead: with 9, 7, 7, 5, 4 a new 5 has four before it and
    // gets in.
    static bool Ranks(const std::vector<Ranked>& list, int64_t weight) {
        size_t before = 0;
        for (const Ranked& r : list)
            if (r.weight >= weight) ++before;
        return before < 5;
    }
    // Among the five of largest weight, the earlier first among equal ones.
    static void Rank(std::vector<Ranked>& list, Ranked r) {
        // The list is kept in falling order. The new entry goes before the first smaller one and
        // so after its equals; a sixth entry then drops off the end.
        const auto at = std::find_if(list.begin(), list.end(), [&](const Ranked& x) { return x.weight < r.weight; });
        if (at - list.begin() >= 5) return;
        list.insert(at, std::move(r));
        if (list.size() > 5) list.pop_back();
    }

    // Ends a window and ranks it by its count if it has at least the number asked for. The window
    // is emptied either way, which also gives up its hold on the context.
    void Close(Window& w, std::vector<Ranked>& list, const std::string& noun, long least) {
        if (w.open && w.count >= least)
            Rank(list,
                 {w.count, TimeText(w.local), std::to_string(w.count) + " " + noun + " within 10 minutes", w.context});
        w = Window{};
    }

    void Burst(const Event& e, uint32_t mark, Window& w, std::vector<Ranked>& list, const std::string& noun, long least,
               size_t at) {
        if (!(e.marks & mark)) return;
        // The windows are fixed slots, not a sliding ten minutes: 1200 to 1799 is slot 2, so
        // events at 1790 and 1810 are counted apart.
        const int64_t key = e.utc / 600;
        // A window is closed when a marked event of another slot comes; the last one is left to
        // ReportBuilder::Finish.
        if (w.open && key != w.key) Close(w, list, noun, least);
        if (!w.open) {
            w.open = true;
            w.key = key;
            w.local = e.local;
            // The lines are taken around the first marked event of the window, whatever the count
            // turns out to be.
            w.context = Around(at);
        }
        ++w.count;
    }

    // The five longest outages are chosen at the end as the summary's order of them has always
    // chosen them (equal ones included); the lines around an outage are kept while it may be
    // among them: while it is not shorter than the fifth longest so far (at most kTied of them).
    static constexpr size_t kTied = 256;
    // The caller sets outageEnd and outageEnded first. Each outage is recorded with its length and
    // texts; only the lines around it are given up early.
    void CloseOutage() {
        if (!outageOpen) return;
        const int64_t seconds = outageEnd - outageUtc;
        allOutages.push_back({seconds, TimeText(outageLocal),
                              "the line was down for " + Duration(seconds) + (outageEnded ? "" : " (to the end)"),
                              std::move(outageContext)});
        outageOpen = false;
        fiveLongest.push(seconds);
        if (fiveLongest.size() > 5) fiveLongest.pop();
        // The queue has its smallest element on top and holds at most five lengths, so once full
        // its top is the fifth longest. Before that there is no limit and each outage keeps its
        // lines.
        const int64_t fifth = fiveLongest.size() == 5 ? fiveLongest.top() : INT64_MIN;
        kept.push_back(allOutages.size() - 1);
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](size_t k) {
                                      // Equal lengths stay, since the final sort may pick any of
                                      // them. With 300, 200, 100, 90 and 80 the limit is 80; a new
                                      // 85 raises it to 85 and the outage of 80 loses its lines.
                                      if (allOutages[k].seconds >= fifth) return false;
                                      allOutages[k].context.reset();
                                      return true;
                                  }),
                   kept.end());
        if (kept.size() > kTied) {
            // Too many of equal length: the newest gives up its lines, so kept stays at 256
            // entries.
            allOutages[kept.back()].context.reset();
            kept.pop_back();
        }
    }

    // Takes the event over: it may be redacted in place and is moved from further down, so the
    // caller must not use its contents afterwards.
    void Add(long index, Event& e, const Event* answered) {
        std::unique_ptr<Event> redactedAnswer;
        if (redact) {
            RedactGuestNames(e.message);
            if (answered) {
                // The answered event belongs to the caller and is const, so the names are
                // shortened in a copy, which lives until the end of this call.
                redactedAnswer = std::make_unique<Event>(*answered);
                RedactGuestNames(redactedAnswer->message);
                answered = redactedAnswer.get();
            }
        }
        // The summary gets each event, and Passed then tells whether the filter let this one
        // through. Redaction comes before it, so that the summary too works from the shortened
        // names.
        summary.Add(index, e, answered);
        if (!summary.Passed()) return;
        const size_t at = shown++;
        if (at == 0) {
            first = e.local;
            firstUtc = e.utc;
        }
        last = e.local;
        lastUtc = e.utc;
        axis.Add(e.utc, e.local);
        if (e.isMessage) {
            // Counted in each size of bucket while the period is short enough for it to be chosen.
            const int64_t span = e.utc - firstUtc;
            for (size_t k = 0; k < kBucketSizes; ++k) {
                // Once the period is too long for a size, its counts are dropped: at three hours
                // the minutes go, while ten minutes and hours are still counted. The largest size
                // has no limit, so one set is always complete.
                if (k + 1 < kBucketSizes && span > kBucketSpans[k]) {
                    counts[k].clear();
                    continue;
                }
                auto& bucket = counts[k][Floor(e.utc, kBucketSeconds[k])];
                ++(e.direction == Direction::FromExchange ? bucket.first : bucket.second);
            }
        }
        // Does nothing if the day is already there, so the day keeps its first event, from which
        // DayLines works out midnight.
        days.try_emplace(DaysFromCivil(e.local.year, e.local.month, e.local.day), e.utc, e.local);
        if (e.marks & kTimeout) timeouts.emplace_back(e.utc, e.local);
        alarm.Add(e);
        if (e.direction == Direction::ToExchange && e.isMessage) {
            if (e.message.Is("CheckIn"))
                checkIns.push_back(e.utc);
            else if (e.message.Is("CheckOut"))
                checkOuts.push_back(e.utc);
        }

        // From here on e is empty and only the stored copy may be read. The reference taken to it
        // stays valid, because a deque keeps references when elements are added at the end or
        // other ones removed at the front.
        recent.push_back({std::move(e), answered ? std::make_unique<Event>(*answered) : nullptr});
        const Shown& now = recent.back();
        // The waiting contexts get this line before new ones are made below. Around already takes
        // in the current event, so the other order would give a new context the line twice.
        if (!filling.empty()) {
            const std::string line = Line(now);
            for (auto& c : filling) c->lines.push_back(line);
            filling.erase(std::remove_if(filling.begin(), filling.end(),
                                         [](const std::shared_ptr<Context>& c) { return c->Complete(); }),
                          filling.end());
        }
        const Event& ev = now.e;
        // Further outage marks while one is open do not start another; its length runs from the
        // first.
        if (ev.marks & kOutage && !outageOpen) {
            outageOpen = true;
            outageUtc = ev.utc;
            outageLocal = ev.local;
            outageContext = Around(at);
        }
        if (ev.marks & kRecovery && outageOpen) {
            outageEnd = ev.utc;
            outageEnded = true;
            CloseOutage();
        }
        // Answers under two seconds are not candidates, and the ranking is asked last, before the
        // costly context is built.
        if (ev.answers >= 0 && ev.roundTripMs >= 2000 && now.answered && Ranks(slow, ev.roundTripMs)) {
            const Event& q = *now.answered;
            // The time shown is that of the request, while the lines are taken around its answer.
            Rank(slow, {ev.roundTripMs, TimeText(q.local),
                        ToUtf8(q.message.command) + " #" + std::to_string(q.message.sequence) + " answered after " +
                            std::to_string(ev.roundTripMs) + " ms" + (ev.marks & kLate ? " (after the timeout)" : ""),
                        Around(at)});
        }
        // The noun and the least count, 3 refusals or 2 timeouts, must be the same as in the Close
        // calls of ReportBuilder::Finish, or the last window would be judged differently.
        Burst(ev, kNegative, refusalWindow, refusalBursts, "negative acknowledgements", 3, at);
        Burst(ev, kTimeout, timeoutWindow, timeoutStorms, "timeouts", 2, at);
        if (ev.direction != Direction::State) {
            // Only a longer silence replaces the one kept, so among equal ones the first stays.
            // State lines do not count as traffic and do not break a silence.
            if (haveTraffic && ev.utc - lastTrafficUtc > longest) {
                longest = ev.utc - lastTrafficUtc;
                silence = {longest, TimeText(lastTrafficLocal), "no traffic for " + Duration(longest),
                           Around(lastTraffic)};
            }
            haveTraffic = true;
            lastTraffic = at;
            lastTrafficUtc = ev.utc;
            lastTrafficLocal = ev.local;
        }
        // Kept: the eight before the next event, and those before the last traffic line with it.
        size_t keep = at + 1 >= 8 ? at + 1 - 8 : 0;
        // The last traffic line may turn out to start the longest silence, so it and its eight
        // predecessors stay. At place 20 the first rule keeps from 13 on; with the last traffic at
        // 15 it is from 7 on.
        if (haveTraffic) keep = std::min(keep, lastTraffic >= 8 ? lastTraffic - 8 : 0);
        while (recentBase < keep) {
            recent.pop_front();
            ++recentBase;
        }
    }

    const Style plain;
    SummaryBuilder summary;
    size_t shown = 0;
    Civil first, last;
    int64_t lastUtc = 0;
    TimelineAxisBuilder axis;
    // Messages per bucket of a minute, ten minutes and an hour; the smaller ones only while the
    // period is short enough for them.
    static constexpr size_t kBucketSizes = 3;
    static constexpr int64_t kBucketSeconds[kBucketSizes] = {60, 600, 3600};
    // The same limits as in TimelineBucket: the size it chooses at the end must be one whose
    // counts were not dropped on the way.
    static constexpr int64_t kBucketSpans[kBucketSizes] = {2 * 3600, 12 * 3600, INT64_MAX};
    std::map<int64_t, std::pair<long, long>> counts[kBucketSizes];
    int64_t firstUtc = 0;
    bool redact = false;
    std::map<int64_t, std::pair<int64_t, Civil>> days;
    std::vector<std::pair<int64_t, Civil>> timeouts;
    AlarmBuilder alarm;
    std::vector<int64_t> checkIns, checkOuts;

    std::deque<Shown> recent;  // the shown events from recentBase on
    size_t recentBase = 0;
    std::vector<std::shared_ptr<Context>> filling;  // contexts short of their eight lines after

    std::vector<Ranked> slow, refusalBursts, timeoutStorms;
    struct OutageSeen {
        int64_t seconds;
        std::string when, what;
        std::shared_ptr<Context> context;  // while it may be among the five longest
    };
    std::vector<OutageSeen> allOutages;
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> fiveLongest;
    std::vector<size_t> kept;  // the outages whose lines are kept
    bool outageOpen = false, outageEnded = false;
    int64_t outageUtc = 0, outageEnd = 0;
    Civil outageLocal;
    std::shared_ptr<Context> outageContext;
    Window refusalWindow, timeoutWindow;
    bool haveTraffic = false;
    size_t lastTraffic = 0;
    int64_t lastTrafficUtc = 0, longest = 0;
    Civil lastTrafficLocal;
    // One only, replaced whenever a longer one is found, and empty while no silence has been
    // measured.
    std::optional<Ranked> silence;
};

ReportBuilder::ReportBuilder(const Filter& filter, bool redact) : state_(std::make_unique<State>(filter)) {
    state_->redact = redact;
}
ReportBuilder::~ReportBuilder() = default;

// Expects the events in the order of the conversation, one call for each, before Finish. The event
// is changed and used up.
void ReportBuilder::Take(long index, Event& e, const Event* answered) { state_->Add(index, e, answered); }

std::string ReportBuilder::Finish(const Conversation& read) {
    std::ostringstream out;
    Finish(read, out);
    // The other Finish has returned and its page is gone, so the last piece is already in the
    // stream.
    return out.str();
}

void ReportBuilder::Finish(const Conversation& read, std::ostream& out) {
    State& st = *state_;
    // Kept in the builder, since the page below refers to it instead of copying it.
    summary_ = st.summary.Finish(read.files);
    const Figures& s = summary_;
    if (st.outageOpen) {
        // An outage without a recovery is measured up to the last shown event and marked "(to the
        // end)". Both values must be set before CloseOutage reads them.
        st.outageEnd = st.lastUtc;
        st.outageEnded = false;
        st.CloseOutage();
    }
    // The windows still open have seen no later event that would close them, so they are ranked
    // here, before the moments are collected.
    st.Close(st.refusalWindow, st.refusalBursts, "negative acknowledgements", 3);
    st.Close(st.timeoutWindow, st.timeoutStorms, "timeouts", 2);
    // Without shown events there is no span to measure, and the hour stands in for it.
    const int64_t bucket = st.shown ? TimelineBucket(st.lastUtc - st.firstUtc) : 3600;
    const TimelineAxis axis = st.axis.Finish(bucket);
    const std::vector<AlarmSpan> alarms = st.alarm.Finish();
    // Looks up which set of counts belongs to the bucket chosen: 60 gives 0, 600 gives 1, and 3600
    // ends at the last one, 2.
    size_t sized = 0;
    while (sized + 1 < State::kBucketSizes && State::kBucketSeconds[sized] != bucket) ++sized;
    // The values are matched to the fields of Period by their order alone, so the two must be
    // changed together.
    const Period p{read,    s,           st.shown, st.first,    st.last,     axis, st.counts[sized],
                   st.days, st.timeouts, alarms,   st.checkIns, st.checkOuts};
    std::vector<Moment> moments;
    const auto add = [&](const char* kind, const State::Ranked& r) {
        moments.push_back({kind, r.when, r.what, r.context});
    };
    // As the summary's outages are sorted (not stably: equal ones as std::sort leaves them).
    std::vector<Outage> order;
    // The start field carries the place in allOutages here, not an event, so that the texts can be
    // found again after the sort.
    for (size_t k = 0; k < st.allOutages.size(); ++k)
        order.push_back({static_cast<long>(k), -1, st.allOutages[k].seconds});
    std::sort(order.begin(), order.end(), [](const Outage& a, const Outage& b) { return a.seconds > b.seconds; });
    for (size_t k = 0; k < order.size() && k < 5; ++k) {
        State::OutageSeen& o = st.allOutages[static_cast<size_t>(order[k].start)];
        // ConversationSection reads the context of each moment without a test, so an empty one is
        // put in its place.
        if (!o.context) o.context = std::make_shared<Context>();  // beyond kTied equal ones
        moments.push_back({"outage", o.when, o.what, o.context});
    }
    // The kinds follow one another in this order, each with its worst first, and that order also
    // gives the moments their numbers in the links.
    for (const auto& r : st.slow) add("slow answer", r);
    for (const auto& r : st.refusalBursts) add("burst of refusals", r);
    for (const auto& r : st.timeoutStorms) add("timeout storm", r);
    if (st.silence) add("longest silence", *st.silence);

    const std::string title = Title(read);
    // From here the sections are written in page order; the rest of the buffer goes out when the
    // page is destroyed at the end of this function.
    Page h(out);
    Head(h, title);
    SummaryHeader(h, p, title);
    TimelineSection(h, p);
    h += "<div class=\"grid\">\n";
    RoundTripSection(h, p.s);
    RefusalSection(h, p.s);
    h += "</div>\n";
    WorstSection(h, moments);
    ConversationSection(h, moments);
    NotesSection(h, read);
    h += "</body>\n</html>\n";
}

std::string ReportHtml(const Conversation& c, const Filter& filter) {
    ReportBuilder report(filter);
    for (size_t i = 0; i < c.events.size(); ++i) {
        // A copy, because Take changes the event and moves from it, while the conversation is
        // const and later events still refer to their requests in it.
        Event e = c.events[i];
        // A value of answers below zero means the event answers nothing; otherwise it is the index
        // of the request in the same list.
        report.Take(static_cast<long>(i), e, e.answers >= 0 ? &c.events[static_cast<size_t>(e.answers)] : nullptr);
    }
    return report.Finish(c);
}

}  // namespace pbxtrace
