// SHA-256 of a register list or map, through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <cstdio>

#include "omra/omra.h"
#include "omra/records.hpp"

namespace omra::records {

// Hashes the bytes in one call and returns the digest as lower-case hex, 64 characters for 32
// bytes; a libcrypto failure throws.
std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw StoreError(OMRA_ERR_STORE, "run records: SHA-256 failed");
    std::string hex;
    char pair[3];
    for (unsigned i = 0; i < size; ++i) {
        // The zero padding keeps two digits a byte, so 10 becomes "0a".
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace omra::records
