#pragma once

#include <devcomm/ftp_client.h>

/// Reads ftp://user:password@host[:port][/dir] into what the FTP client takes. Nothing in it is decoded; the
/// password ends at the last "@" before the directory.
///
/// @return false when it is something else, or a part is empty or longer than the client takes
bool parse_upload_target(const char* url, UserDefServerSet_t& target);
