/*
 * Reads the whole file as bytes, then rejects it unless all of it is valid UTF-8.
 */
#include "os/text_file.h"

#include "os/files.h"
#include "text/paths.h"

namespace tavrin {

Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::string text = TRY(read_file(path));
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace tavrin
