#include "pages.h"

#include <unistd.h>

#include <algorithm>

#include "results.h"

namespace {

void NoteCode(std::optional<int> code, bool imported, InputResult* result) {
  if (!code) return;
  if (*code != 0 && (!result->code || *result->code == 0))
    result->code = code;
  else if (*code == 0 && imported && !result->code)
    result->code = 0;
}

bool IsRaster(const OutputRequest& output) {
  return output.format != OutputFormat::Wmf;
}

bool WriteOutput(const Session& session, pcx_picture* picture, const OutputRequest& output,
                 std::vector<std::string>* messages) {
  int format = static_cast<int>(output.format);
  int status = output.path == "-"
                   ? pcx_picture_write_fd(picture, STDOUT_FILENO, format, session.options)
                   : pcx_picture_save(picture, output.path.c_str(), format, session.options);
  if (status != PCX_OK) messages->push_back(LibraryLine());
  return status == PCX_OK;
}

// The raster outputs first (the picture is played once for all of them), then the
// metafiles. The paths written are added to `done`.
bool WriteOutputs(const Session& session, pcx_picture* picture,
                  const std::vector<OutputRequest>& outputs, std::vector<std::string>* messages,
                  std::vector<std::string>* done) {
  bool ok = true;
  for (bool raster : {true, false}) {
    for (const OutputRequest& output : outputs) {
      if (IsRaster(output) != raster) continue;
      bool written = WriteOutput(session, picture, output, messages);
      if (written) done->push_back(output.path);
      ok = ok && written;
    }
  }
  return ok;
}

}  // namespace

InputResult ImportPages(const Session& session, pcx_input* input, const std::string& name,
                        const std::vector<PagePlan>& plan, std::vector<std::string>* messages) {
  InputResult result;
  for (const PagePlan& entry : plan) {
    Imported imported = ImportInput(session, input, entry.page,
                                    entry.page > 0 ? PageName(name, entry.page) : name, messages);
    bool ok = imported.picture != nullptr;
    NoteCode(imported.code, ok, &result);
    std::vector<std::string> written;
    if (ok) ok = WriteOutputs(session, imported.picture, entry.outputs, messages, &written);
    pcx_picture_free(imported.picture);
    for (const OutputRequest& output : entry.outputs)
      if (std::find(written.begin(), written.end(), output.path) != written.end())
        result.written.push_back(output.path);
    result.ok = result.ok && ok;
  }
  return result;
}
