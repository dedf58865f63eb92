// The test network's alert signing key: the 32-byte secret (big-endian hex) whose
// uncompressed public key is the test network's alert key in the chain parameters.
// Tests sign alerts with it. The main network's private key is not kept in the
// repository.
#ifndef QUARNEL_TEST_DATA_TESTNET_ALERT_KEY_H
#define QUARNEL_TEST_DATA_TESTNET_ALERT_KEY_H

static const char* const pszTestNetAlertSecret = "27a9f1ff90b5a7cbc8f17a8b8a06205e12b40cf8a8e905f4a0f1d212616970ab";

#endif
