// What a key store can spend and how it signs: ownership of outputs (IsMine), the keys
// an output touches, signing an input for the standard forms (pay-to-pubkey,
// pay-to-pubkey-hash, multisig and pay-to-script-hash around them) and merging two
// partly signed scriptSigs. Key store access takes the store's own lock.
#ifndef QUARNEL_SIGN_H
#define QUARNEL_SIGN_H

#include "keystore.h"
#include "standard.h"

#include <vector>

class CTransaction;

// Whether the store holds every key needed to spend the output (for pay-to-script-hash:
// the redeem script, and every key it needs). Nulldata and nonstandard outputs are never
// the store's.
bool IsMine(const CKeyStore& keystore, const CScript& scriptPubKey);
bool IsMine(const CKeyStore& keystore, const CTxDestination& dest);
// How many of the encoded public keys the store holds keys for.
unsigned int HaveKeys(const std::vector<valtype>& pubkeys, const CKeyStore& keystore);
// Appends the identifiers of the store's keys among the output's destinations, looking
// through redeem scripts the store knows.
void ExtractAffectedKeys(const CKeyStore& keystore, const CScript& scriptPubKey, std::vector<CKeyID>& vKeys);

// Appends a push of the key's DER signature of hash with the hash-type byte; false when
// the store lacks the key or signing fails.
bool Sign1(const CKeyID& address, const CKeyStore& keystore, const uint256& hash, int nHashType,
           CScript& scriptSigRet);
// Signs with the first m keys of a multisig solution the store holds; true when m
// signatures were made.
bool SignN(const std::vector<valtype>& multisigdata, const CKeyStore& keystore, const uint256& hash, int nHashType,
           CScript& scriptSigRet);
// Builds the scriptSig for one output form. For pay-to-script-hash it yields the redeem
// script itself (the caller signs that next).
bool Solver(const CKeyStore& keystore, const CScript& scriptPubKey, const uint256& hash, int nHashType,
            CScript& scriptSigRet, txnouttype& whichTypeRet);

// Signs input nIn of txTo against the output script it spends and verifies the result
// under the standard flags. nIn must be an input of txTo (asserted). A signature that does
// not verify is still left in the scriptSig; the answer is then false.
bool SignSignature(const CKeyStore& keystore, const CScript& fromPubKey, CTransaction& txTo, unsigned int nIn,
                   int nHashType = 1);
// SignSignature without the verification, for callers that verify the input themselves
// afterwards: true when every signature the script needs could be made.
bool ProduceSignature(const CKeyStore& keystore, const CScript& fromPubKey, CTransaction& txTo, unsigned int nIn,
                      int nHashType = 1);
// The same into scriptSigRet, txTo left as it is: a transaction's inputs may then be
// signed on several threads at once (the key store locks itself).
bool ProduceSignature(const CKeyStore& keystore, const CScript& fromPubKey, const CTransaction& txTo, unsigned int nIn,
                      int nHashType, CScript& scriptSigRet);
// The same with the spent transaction; txTo's input nIn must spend an output of txFrom
// (asserted).
bool SignSignature(const CKeyStore& keystore, const CTransaction& txFrom, CTransaction& txTo, unsigned int nIn,
                   int nHashType = 1);

// Merges two scriptSigs for the same input: for multisig the signatures of both in key
// order (each checked against the keys), otherwise the more complete of the two.
CScript CombineSignatures(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                          const CScript& scriptSig1, const CScript& scriptSig2);

// A script pushing each item in its shortest form, bottom item first.
CScript PushAll(const std::vector<valtype>& values);

#endif // QUARNEL_SIGN_H
