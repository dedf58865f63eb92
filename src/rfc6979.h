// Deterministic ECDSA signing (RFC 6979 with HMAC-SHA256): the nonce k is drawn from the
// private key and the message hash alone, so the same key and hash always give the same
// signature. The fixture tool signs with it, so that the chains it writes are the same
// byte for byte from one run to the next; the node's own signatures keep random nonces.
#ifndef QUARNEL_RFC6979_H
#define QUARNEL_RFC6979_H

#include "uint256.h"

#include <cstddef>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>

class CKey;

// The first nonce k in 1..q-1 for the private key x and the hash h1 (hlen bytes, any
// length) over the group order q, whatever q's bit length. False when q is not above 1
// or x is not in 1..q-1.
bool RFC6979Nonce(const BIGNUM* q, const BIGNUM* x, const unsigned char* h1, size_t hlen, BIGNUM* k);

// The ECDSA signature (r, s) of h1 by x on the curve, with the first nonce that gives r
// and s both non-zero; s is left as computed (not made low). False on bad arguments or a
// library failure.
bool RFC6979Sign(const EC_GROUP* group, const BIGNUM* x, const unsigned char* h1, size_t hlen, BIGNUM* r, BIGNUM* s);

// The key's DER signature of the hash, in the form CKey::Sign gives (secp256k1, s at most
// n/2, strict DER), with a deterministic nonce. The signature is verified with the key's
// public key before it is returned; false (vchSig empty) on any failure.
bool SignDeterministic(const CKey& key, const uint256& hash, std::vector<unsigned char>& vchSig);

#endif // QUARNEL_RFC6979_H
