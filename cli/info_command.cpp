// pcxfilter info [--json] [options] INPUT...
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "json.h"
#include "pcxhost.h"
#include "results.h"
#include "same_file.h"
#include "session.h"
#include "trace.h"

namespace {

// Totals that SummarizeMetaFile gathers in one pass over a picture's metafile records and that
// MetaFields turns into report lines. The vectors keep record order and repeats; the sets keep
// each distinct value once, so a bit depth shared by a hundred bands is listed a single time.
struct MetaSummary {
  size_t bytes = 0;
  size_t records = 0;
  std::vector<int> paletteEntries;            // per palette created
  // Run-length form: bands of 64, 64, 64 and 20 rows are held as {64, 3} and {20, 1}. A height
  // that comes back after a different one starts a new run.
  std::vector<std::pair<int, int>> bandRuns;  // rows, count of successive bands
  size_t bands = 0;
  std::set<int> bitDepths;
  std::set<std::string> colourUses;
  std::set<std::string> rasterOps;
  bool inversion = false;
};

// A raster operation without a name is shown by its number, so two unnamed codes stay apart in the
// set. The text takes 11 bytes with its final zero, which fits `hex`.
std::string RopName(const pcx_record& r) {
  if (r.rop_name) return r.rop_name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", r.rop);
  return hex;
}

// Either lengthens the last run or starts a new one, and counts the band once in both cases, so
// the counts of all runs add up to `bands`.
void AddBand(MetaSummary* s, const pcx_record& dib) {
  // The empty test must come first: back() on an empty vector is undefined.
  if (!s->bandRuns.empty() && s->bandRuns.back().first == dib.rows)
    ++s->bandRuns.back().second;
  else
    s->bandRuns.emplace_back(dib.rows, 1);
  ++s->bands;
  s->bitDepths.insert(dib.bits_per_pixel);
  s->colourUses.insert(dib.palette_colours ? "DIB_PAL_COLORS" : "DIB_RGB_COLORS");
  s->rasterOps.insert(RopName(dib));
}

// The filter's records as it made them.
MetaSummary SummarizeMetaFile(const pcx_picture* picture) {
  MetaSummary s;
  void* data = nullptr;
  // Called for the size alone, so the bytes are freed at once and everything else comes from the
  // records below. On failure the summary is the default one, which MetaFields shows as zeros and
  // "none".
  if (pcx_picture_metafile(picture, 0, &data, &s.bytes) != PCX_OK) return {};
  pcx_buffer_free(data);
  pcx_record r;
  // No record count is asked for: the loop ends at the first index the library does not answer
  // with PCX_OK, or at the end record, which is not counted.
  for (size_t i = 0; pcx_picture_record(picture, i, &r) == PCX_OK; ++i) {
    if (r.function == 0) break;  // the end record
    ++s.records;
    if (r.function == PCX_RECORD_CREATEPALETTE) s.paletteEntries.push_back(r.palette_entries);
    // The name is tested for null before a string_view is made of it, because making one from a
    // null pointer is undefined.
    if (r.function == PCX_RECORD_PATBLT && r.rop_name &&
        std::string_view(r.rop_name) == "DSTINVERT")
      s.inversion = true;
    // A record with no rows or a negative number of them counts as a record but not as a band.
    if (r.function == PCX_RECORD_STRETCHDIB && r.rows > 0) AddBand(&s, r);
  }
  return s;
}

// Reads exactly three bytes from `rgb`; 255, 128, 0 gives "ff8000". Six digits and the final zero
// fit the 8 bytes.
std::string Hex(const uint8_t* rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

// The fields of one report: a label for text, a key for JSON, the value as JSON.
struct Field {
  std::string label;
  std::string key;
  // JsonObject copies this in unquoted, so whoever fills it must supply finished JSON, with
  // strings already passed through JsonString.
  std::string json;
  std::string text;
};

// Builds the text and the JSON form of each value side by side, so the two outputs cannot drift
// apart. The order of the table is the order of both outputs.
std::vector<Field> HeaderFields(const pcx_header& h) {
  std::string palette, paletteJson = "[";
  for (int i = 0; i < 16; ++i) {
    // Entry i starts at byte 3 * i, so the 16 entries take 48 bytes and the last one starts at
    // byte 45.
    palette.append(i ? " " : "").append(Hex(h.palette16 + 3 * i));
    paletteJson.append(i ? "," : "").append(JsonString(Hex(h.palette16 + 3 * i)));
  }
  paletteJson += "]";
  auto n = [](long v) { return std::to_string(v); };
  const long hScreen = h.h_screen, vScreen = h.v_screen;
  // A negative marker means there is none to show: null in JSON, an explanation in the text.
  const bool marked = h.end_palette_marker >= 0;
  std::vector<Field> fields = {
      {"manufacturer", "manufacturer", n(h.manufacturer), n(h.manufacturer)},
      {"version", "version", n(h.version), n(h.version)},
      {"encoding", "encoding", n(h.encoding), n(h.encoding)},
      {"bits per plane", "planeBits", n(h.bits_per_plane), n(h.bits_per_plane)},
      {"window", "window",
       "[" + n(h.x_min) + "," + n(h.y_min) + "," + n(h.x_max) + "," + n(h.y_max) + "]",
       n(h.x_min) + " " + n(h.y_min) + " " + n(h.x_max) + " " + n(h.y_max)},
      {"resolution", "dpi", "[" + n(h.h_dpi) + "," + n(h.v_dpi) + "]",
       n(h.h_dpi) + " x " + n(h.v_dpi)},
      {"palette16", "palette16", paletteJson, palette},
      {"reserved", "reserved", n(h.reserved), n(h.reserved)},
      {"planes", "planes", n(h.planes), n(h.planes)},
      {"bytes per line", "bytesPerLine", n(h.bytes_per_line), n(h.bytes_per_line)},
      {"palette info", "paletteInfo", n(h.palette_info), n(h.palette_info)},
      {"screen size", "screenSize", "[" + n(hScreen) + "," + n(vScreen) + "]",
       n(hScreen) + " x " + n(vScreen)},
      {"end palette marker", "endPaletteMarker", marked ? n(h.end_palette_marker) : "null",
       marked ? n(h.end_palette_marker)
              : "none (file shorter than " + n(PCX_END_PALETTE_MIN_FILE) + " bytes)"},
  };
  return fields;
}

std::string JoinText(const std::set<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out.empty() ? "none" : out;
}

// `out` starts with the bracket, so a size above 1 means an item is already there and a comma is
// due. An empty set gives "[]", where JoinText gives "none".
std::string JoinJson(const std::set<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items)
    out.append(out.size() > 1 ? "," : "").append(JsonString(item));
  return out + "]";
}

std::vector<Field> MetaFields(const MetaSummary& s) {
  auto n = [](size_t v) { return std::to_string(v); };
  std::string palettes, palettesJson = "[";
  for (int entries : s.paletteEntries) {
    palettes += (palettes.empty() ? "" : ", ") + n(entries) + " entries";
    palettesJson += (palettesJson.size() > 1 ? "," : "") + n(entries);
  }
  // Runs {64, 3} and {20, 1} read "3 of 64 rows, 1 of 20 rows" in the text; in JSON each run is an
  // object with its rows and count, in the same order.
  std::string runs, runsJson = "[";
  for (auto [rows, count] : s.bandRuns) {
    runs += (runs.empty() ? "" : ", ") + n(count) + " of " + n(rows) + " rows";
    runsJson += std::string(runsJson.size() > 1 ? "," : "") + "{\"rows\":" + n(rows) +
                ",\"count\":" + n(count) + "}";
  }
  // The strings are for the text form only and sort as text, so 24 comes before 8 there. The JSON
  // form walks the integers in numeric order and is built by hand because JoinJson would put the
  // numbers in quotes.
  std::set<std::string> depths;
  for (int d : s.bitDepths) depths.insert(n(d));
  std::string depthsJson = "[";
  for (int d : s.bitDepths) depthsJson += (depthsJson.size() > 1 ? "," : "") + n(d);
  return {
      {"bytes", "bytes", n(s.bytes), n(s.bytes)},
      {"records", "records", n(s.records), n(s.records)},
      {"palette", "paletteEntries", palettesJson + "]", palettes.empty() ? "none" : palettes},
      {"bands", "bands", n(s.bands), n(s.bands) + (runs.empty() ? "" : ": " + runs)},
      {"band heights", "bandHeights", runsJson + "]", runs.empty() ? "none" : runs},
      {"bit depth", "bitDepth", depthsJson + "]", JoinText(depths)},
      {"colour use", "colorUse", JoinJson(s.colourUses), JoinText(s.colourUses)},
      {"raster operation", "rasterOp", JoinJson(s.rasterOps), JoinText(s.rasterOps)},
      {"inversion", "inversion", s.inversion ? "true" : "false", s.inversion ? "yes" : "no"},
  };
}

// What a file whose first byte is not a PCX file's is, from its first bytes.
std::string NotPcx(const std::vector<uint8_t>& bytes) {
  using namespace std::string_view_literals;
  struct Signature {
    std::string_view start;
    const char* what;
  };
  // The sv suffix takes the length from the literal, so zero bytes count: a plain C string would
  // cut the first TIFF signature to three bytes. No entry is the start of another, so their order
  // does not matter.
  static constexpr Signature kSignatures[] = {
      {"\x89PNG\r\n\x1a\n"sv, "a PNG file"},
      {"\xFF\xD8\xFF"sv, "a JPEG file"},
      {"GIF8"sv, "a GIF file"},
      {"BM"sv, "a BMP file"},
      {"II*\0"sv, "a TIFF file"},
      {"MM\0*"sv, "a TIFF file"},
      {"%PDF"sv, "a PDF file"},
      {"\xD7\xCD\xC6\x9A"sv, "a placeable Windows metafile"},
      {"\x01\x00\x09\x00"sv, "a Windows metafile"},
      {"\x02\x00\x09\x00"sv, "a Windows metafile"},
  };
  // A view of `bytes`, not a copy. Input shorter than a signature just does not match it.
  std::string_view start(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const Signature& signature : kSignatures)
    if (start.starts_with(signature.start)) return std::string("not a PCX file: ") + signature.what;
  char first[8];
  std::snprintf(first, sizeof first, "0x%02X", bytes.empty() ? 0 : bytes[0]);
  return std::string("not a PCX file: its first byte is ") + first + ", where a PCX file has 0x0A";
}

// Filled by Examine, then read by PrintText or JsonMembers, which print and do not query the
// library for the picture again. The fields from `width` on keep their defaults unless `imported`
// is true.
struct Report {
  std::string input;
  std::vector<Field> header;  // empty when the file has no full header
  std::string notPcx;         // why the header is not shown: the file is no PCX file
  std::string colourSource;
  // 0 also when the filter gave no result at all; Refused tells the two apart with the help of the
  // messages.
  int code = 0;
  bool imported = false;
  bool cancelled = false;
  std::string warning;
  std::string failure;  // why the import failed, without the input's name
  int width = 0;
  int height = 0;
  unsigned unitsPerInch = 0;
  std::vector<Field> metafile;
};

// Labels are padded to 19 columns so that the values line up; the longest, "end palette marker",
// has 18 characters. A longer label would push its value out of the column.
void PrintText(const Report& r) {
  std::printf("%s\n  header:\n", EscapeControls(r.input).c_str());
  if (!r.notPcx.empty())
    std::printf("    none: %s\n", r.notPcx.c_str());
  else if (r.header.empty())
    std::printf("    none: the file is shorter than 128 bytes\n");
  for (const Field& f : r.header) std::printf("    %-19s %s\n", f.label.c_str(), f.text.c_str());
  std::printf("  filter:\n    %-19s %d (%s)\n", "result", r.code,
              pcx_filter_result_meaning(r.code));
  // After a failed import the size and metafile fields hold only defaults, so the report stops at
  // the result.
  if (!r.imported) return;
  std::printf("    %-19s %d x %d\n", "size", r.width, r.height);
  std::printf("    %-19s %u\n", "units per inch", r.unitsPerInch);
  if (!r.colourSource.empty())
    std::printf("    %-19s %s\n", "colour source", r.colourSource.c_str());
  std::printf("  metafile:\n");
  for (const Field& f : r.metafile) std::printf("    %-19s %s\n", f.label.c_str(), f.text.c_str());
}

// Keys and order are those of `fields`. The comma test works as in JoinJson, with the opening
// brace as the one character already there.
std::string JsonObject(const std::vector<Field>& fields) {
  std::string out = "{";
  for (const Field& f : fields)
    out.append(out.size() > 1 ? "," : "").append(JsonString(f.key)).append(":").append(f.json);
  return out + "}";
}

// The members of a report's JSON object after the input's name.
std::string JsonMembers(const Report& r) {
  // Returned without the enclosing braces, because PrintJson puts the input's name in front and
  // ShowPages puts the page number, offset and size there.
  std::string out = "\"header\":" + (r.header.empty() ? "null" : JsonObject(r.header)) +
                    (r.notPcx.empty() ? "" : ",\"notPcx\":" + JsonString(r.notPcx)) +
                    ",\"result\":" + std::to_string(r.code) +
                    ",\"meaning\":" + JsonString(pcx_filter_result_meaning(r.code));
  // These keys are left out, not set to zero, when the import failed, so a reader of the JSON has
  // to test for them.
  if (r.imported) {
    out += ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) +
           ",\"unitsPerInch\":" + std::to_string(r.unitsPerInch) +
           (r.colourSource.empty() ? "" : ",\"colourSource\":" + JsonString(r.colourSource)) +
           ",\"metafile\":" + JsonObject(r.metafile);
  }
  if (!r.warning.empty()) out += ",\"warning\":" + JsonString(r.warning);
  return out;
}

void PrintJson(const Report& r) {
  std::printf("{\"input\":%s,%s}\n", JsonString(r.input).c_str(), JsonMembers(r).c_str());
}

// Bytes of the input (page 0) or of a page, from `offset`; fewer at its end.
std::vector<uint8_t> ReadBytes(const pcx_input* input, size_t page, uint64_t offset, size_t count) {
  // Sized for the full request, then cut to what was read, so callers can rely on size(): 16 bytes
  // asked of a 5-byte file give 5. A failed read gives an empty vector.
  std::vector<uint8_t> bytes(count);
  size_t got = 0;
  if (pcx_input_read(input, page, offset, bytes.data(), count, &got) != PCX_OK) got = 0;
  bytes.resize(got);
  return bytes;
}

// Sets `notPcx` or `header`, not both. Both stay empty when the first byte is right, or none could
// be read, and the library returns no header; PrintText then says the file is too short.
void ReadReportHeader(const pcx_input* input, size_t page, Report* report) {
  // 16 bytes are enough for NotPcx, whose longest signature has 8.
  std::vector<uint8_t> bytes = ReadBytes(input, page, 0, 16);
  if (!bytes.empty() && bytes[0] != 10) {
    report->notPcx = NotPcx(bytes);
    return;
  }
  pcx_header header;
  if (pcx_input_header(input, page, &header) == PCX_OK) report->header = HeaderFields(header);
}

// The filter's report on one picture, a whole input or a page. False when there
// is no picture; `messages` holds the line when the host refused the picture
// before the filter saw it.
bool Examine(const Session& session, pcx_input* input, size_t page, const std::string& name,
             Report* report, std::vector<std::string>* messages) {
  report->input = name;
  ReadReportHeader(input, page, report);
  // Tried even when the header was rejected, so the filter's own result stands in the report
  // beside the reason.
  Imported imported = ImportInput(session, input, page, name, messages);
  report->code = imported.code.value_or(0);
  report->imported = imported.picture != nullptr;
  report->cancelled = imported.status == PCX_ERR_CANCELLED;
  report->warning = imported.warning;
  report->failure = imported.failure;
  if (report->imported) {
    report->width = pcx_picture_width(imported.picture);
    report->height = pcx_picture_height(imported.picture);
    report->unitsPerInch = pcx_picture_units_per_inch(imported.picture);
    // The colour source is asked for only when a header is shown; otherwise it stays empty and
    // both outputs leave it out.
    report->colourSource =
        report->header.empty() ? "" : pcx_picture_colour_source(imported.picture);
    report->metafile = MetaFields(SummarizeMetaFile(imported.picture));
  }
  // Freed once on every path, and only after all that the report needs has been copied out of the
  // picture.
  pcx_picture_free(imported.picture);
  return report->imported;
}

// True when there is a line to print, no picture, and no nonzero result from the filter. A nonzero
// code means the filter itself turned the picture down, and that is shown as a normal report.
bool Refused(const Report& report, const std::vector<std::string>& messages) {
  return !report.imported && !messages.empty() && report.code == 0;
}

// One picture's report; a warning goes to standard error.
bool ShowPicture(const Session& session, pcx_input* input, const std::string& name, bool json,
                 bool* cancelled) {
  Report report;
  std::vector<std::string> messages;
  bool ok = Examine(session, input, 0, name, &report, &messages);
  *cancelled = report.cancelled;
  // Lines are printed for a warning or a refusal. When the filter failed the picture, the report's
  // result already says so and the line is dropped.
  if (ok || Refused(report, messages))
    for (const std::string& line : messages) PrintLine(line);
  // A refused picture gets no report, in JSON either; the lines just printed are its whole output.
  if (Refused(report, messages)) return false;
  json ? PrintJson(report) : PrintText(report);
  return ok;
}

struct PageEntry {
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string error;  // why the page cannot be read; empty when it can
};

// The library numbers pages from 1, so index 0 is page 1. A page whose range cannot be had keeps
// its error and the loop goes on, so one bad page does not hide the others.
std::vector<PageEntry> PageEntries(const pcx_input* input) {
  std::vector<PageEntry> pages(pcx_input_page_count(input));
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pcx_input_page_range(input, i + 1, &pages[i].offset, &pages[i].size) != PCX_OK)
      pages[i].error = pcx_last_message();
  }
  return pages;
}

// A page that cannot be read shows its error where the size would be, after its offset.
void PrintPageList(const std::string& name, const std::vector<PageEntry>& pages) {
  std::printf("%s\n  DCX file of %zu page%s:\n", EscapeControls(name).c_str(), pages.size(),
              pages.size() == 1 ? "" : "s");
  for (size_t i = 0; i < pages.size(); ++i) {
    const PageEntry& page = pages[i];
    std::string label = "page " + std::to_string(i + 1);
    std::string where = "offset " + std::to_string(page.offset);
    where += page.error.empty() ? ", " + std::to_string(page.size) + " bytes" : ": " + page.error;
    std::printf("    %-19s %s\n", label.c_str(), where.c_str());
  }
}

// Also a marker: ShowPages compares against it to tell a page skipped after a cancel from one that
// failed.
constexpr char kNotStarted[] = "not started";

// Gives "1 more page" but "3 more pages": `thing` must form its plural with a plain s.
std::string Count(size_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// A DCX input: the list of its pages, then each page's report. In JSON one object
// for the input, its pages in "pages". A cancel ends the pages: the rest are not
// started.
bool ShowPages(const Session& session, pcx_input* input, const std::string& name, bool json,
               bool* cancelled) {
  const std::vector<PageEntry> entries = PageEntries(input);
  if (!json) PrintPageList(name, entries);
  bool ok = true;
  // Gathers one JSON object per page, printed in a single line at the end, so that text on
  // standard output cannot land inside it.
  std::string pages;
  for (size_t i = 0; i < entries.size(); ++i) {
    const PageEntry& entry = entries[i];
    std::string object =
        "{\"page\":" + std::to_string(i + 1) + ",\"offset\":" + std::to_string(entry.offset);
    // After a cancel the loop still runs but examines nothing: each remaining page gets this
    // error, so the JSON keeps an entry for every page.
    std::string error = *cancelled ? kNotStarted : entry.error;
    if (error.empty()) {
      object += ",\"size\":" + std::to_string(entry.size);
      const std::string pageName = pcx_input_page_name(input, i + 1);
      Report report;
      std::vector<std::string> messages;
      bool shown = Examine(session, input, i + 1, pageName, &report, &messages);
      ok = shown && ok;
      *cancelled = report.cancelled;
      if (shown)
        for (const std::string& line : messages) PrintLine(line);
      // A refused page falls through to the error block below, which prints its line. The messages
      // were not printed above because `shown` is false, so the failure appears once.
      if (Refused(report, messages))
        error = report.failure;
      else if (json)
        object += "," + JsonMembers(report);
      else
        PrintText(report);
      // The text output gets one line for all the skipped pages: a cancel on page 2 of 5 has i = 1
      // and reports 5 - 1 - 1 = 3 more pages.
      if (*cancelled && !json && i + 1 < entries.size())
        PrintLine(ErrorLine(name, Count(entries.size() - i - 1, "more page") + " " + kNotStarted));
    }
    if (!error.empty()) {
      ok = false;
      object += ",\"error\":" + JsonString(error);
      if (!json && error != kNotStarted)
        PrintLine(ErrorLine(pcx_input_page_name(input, i + 1), error));
    }
    // The object was left open for members to be added; its brace is closed only here, on all
    // paths.
    pages += (pages.empty() ? "" : ",") + object + "}";
  }
  if (json) std::printf("{\"input\":%s,\"pages\":[%s]}\n", JsonString(name).c_str(), pages.c_str());
  return ok;
}

}  // namespace

// Runs in a fixed order: options, usage checks, session, inputs one by one, then the trace check.
// The usage checks return before the session is opened, so they need no cleanup. A failed input
// changes the exit status but does not stop the ones after it; only a cancel does.
int InfoCommand(std::span<char* const> argv) {
  RunOptions options;
  bool json = false;
  std::vector<OptionSpec> optionTable;
  AddRunOptions(&optionTable, &options, false);
  optionTable.push_back({"json", 0, false, [&json](std::string_view) -> std::string {
                           // Runs while ParseOptions works through the arguments, and sets the
                           // local by reference, so `json` must outlive the option table's use.
                           json = true;
                           return {};
                         }});
  std::vector<std::string> inputs;
  if (ParseOutcome outcome = ParseOptions("info", argv, optionTable, &inputs);
      outcome != ParseOutcome::Ok)
    return ParsedExitStatus(outcome, "info");
  if (inputs.empty()) {
    PrintUsageError("info", "needs at least one INPUT");
    return kExitUsage;
  }
  if (!CheckTerminalOptions("info", options)) return kExitUsage;
  // The first reader would use up standard input and leave nothing for a second "-".
  if (std::count(inputs.begin(), inputs.end(), "-") > 1) {
    PrintUsageError("info", "standard input can be read only once");
    return kExitUsage;
  }
  InputFiles inputFiles;
  for (const std::string& input : inputs) inputFiles.Add(input);
  // The trace is written during the run, so its path is checked against all the inputs first; a
  // trace put over an input would destroy the picture to be read.
  if (!options.tracePath.empty() &&
      !RefuseWritingInputs("info", inputFiles, {{options.tracePath, "trace"}}))
    return kExitUsage;
  Session session;
  if (!OpenSession(options, false, &session)) return kExitFailed;
  int status = kExitOk;
  bool cancelled = false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& name = inputs[i];
    // Text mode sums up the rest in one line and leaves the loop: after a cancel in input 2 of 5,
    // i is 2 and 3 more inputs are reported. In JSON mode each of them gets an object of its own
    // instead.
    if (cancelled && !json) {
      PrintLine(ErrorLine("info", Count(inputs.size() - i, "more input") + " " + kNotStarted));
      status = kExitFailed;
      break;
    }
    if (cancelled) {
      std::printf("{\"input\":%s,\"error\":%s}\n", JsonString(name).c_str(),
                  JsonString(kNotStarted).c_str());
      continue;
    }
    // Set to null so that pcx_input_free below gets a defined value even if OpenInput leaves it
    // alone.
    pcx_input* input = nullptr;
    std::vector<std::string> messages;
    bool ok = OpenInput(name, &input, &messages);
    if (ok) {
      switch (KindOf(input, name, &messages)) {
        case InputKind::Pcx:
          ok = ShowPicture(session, input, name, json, &cancelled);
          break;
        case InputKind::Dcx:
          ok = ShowPages(session, input, name, json, &cancelled);
          break;
        // No report is made; the lines in `messages` are all that is shown for such a file.
        case InputKind::DamagedDcx:
          ok = false;
          break;
      }
    }
    // Holds only lines from OpenInput and KindOf, since ShowPicture and ShowPages print from lists
    // of their own.
    for (const std::string& line : messages) PrintLine(line);
    pcx_input_free(input);
    if (!ok) status = kExitFailed;
  }
  CloseSession(&session);
  // Checked last, after the session is closed: a trace failure fails the command even when every
  // report was printed.
  if (std::string failure = TraceFailure(options, TraceError()); !failure.empty()) {
    PrintLine(failure);
    status = kExitFailed;
  }
  return status;
}
