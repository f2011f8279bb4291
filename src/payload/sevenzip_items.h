#pragma once
// The built-in reader's side of an extraction: the items of an archive that
// sevenzip::Archive took, and their content, handed in order to the writer.
// Folders are decoded ahead on a pool of threads when the archive has
// several (folder_decoder_pool.h), streamed on the calling thread otherwise.
#include "payload/payload_writer.h"
#include "payload/sevenzip_reader.h"

#include <string>

namespace zep {

// The times and the read-only, hidden and system attributes the archive
// records for the entry, set on the item (a read-only item stays read-only).
void take_recorded(const sevenzip::Entry& entry, Item* item);

// An ExtractResult, or kWriterStopped when the writer failed first.
int send_sevenzip_items(const sevenzip::Archive& archive, const std::string& archive_label, Sender& sender);

}  // namespace zep
