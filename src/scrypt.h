// scrypt (RFC 7914) with N = 1024, r = 1, p = 1 and a 32-byte result: the proof-of-work
// hash of every block header and one of the wallet's passphrase derivations.
// Every call works on its own 128 KiB table, which lives on a stack frame (the caller's,
// or the wrapper's own); nothing is allocated on the heap and nothing is shared.
#ifndef QUARNEL_SCRYPT_H
#define QUARNEL_SCRYPT_H

#include "uint256.h"

#include <cstddef>

// Bytes of scratch one N = 1024 call needs: the 128 KiB table plus room to align it to 64.
static const size_t SCRYPT_SCRATCHPAD_SIZE = 131072 + 63;

// scrypt(password = input, salt = input) into the caller's SCRYPT_SCRATCHPAD_SIZE bytes.
uint256 scrypt_nosalt(const void* input, size_t inputlen, void* scratchpad);
// scrypt(password, salt) into the caller's SCRYPT_SCRATCHPAD_SIZE bytes.
uint256 scrypt(const void* data, size_t datalen, const void* salt, size_t saltlen, void* scratchpad);

// The same with a scratch table on this call's own stack frame.
uint256 scrypt_hash(const void* input, size_t inputlen);
// Wipes its table afterwards: the table is derived from a passphrase.
uint256 scrypt_salted_hash(const void* input, size_t inputlen, const void* salt, size_t saltlen);
// Round 1 hashes with the given salt, every further round with the previous result as
// salt; at least one round runs (also for nRounds 0).
uint256 scrypt_salted_multiround_hash(const void* input, size_t inputlen, const void* salt, size_t saltlen,
                                      unsigned int nRounds);
// The proof-of-work hash of an 80-byte block header: scrypt_nosalt of the 80 bytes.
uint256 scrypt_blockhash(const void* input);

// The primitive under the functions above: scrypt with r = 1, p = 1, any N that is a power
// of two from 2 up, and any output length. scratchpad holds N * 128 + 63 bytes.
void scrypt_N_1_1(const void* passwd, size_t passwdlen, const void* salt, size_t saltlen, unsigned int N,
                  void* scratchpad, unsigned char* out, size_t outlen);

#endif // QUARNEL_SCRYPT_H
