#pragma once

#include <expected>
#include <string>
#include <string_view>

// Checks a minisign signature (Ed25519 over the bytes, or over their
// BLAKE2b-512 hash for "ED" signatures) and its trusted comment.
namespace quenfold::shell {

// `public_key`: the base64 key line of a minisign public-key file, or the
// base64 text of the whole file. `signature`: the text of a .minisig file.
// Answers the trusted comment, signed with the signature, when `data` is
// signed by that key, else why not.
std::expected<std::string, std::string> verify_minisign(std::string_view data,
                                                        std::string_view public_key,
                                                        std::string_view signature);

}  // namespace quenfold::shell
