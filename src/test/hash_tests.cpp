// Known-answer tests of the hash constructions. Expected values come from the public
// standards named at each table (FIPS 180-2, RFC 4231, RFC 7914) or, where a standard
// has no vector for our parameters, from Python's hashlib/hmac (an independent
// implementation), with the exact call recorded beside the value.
#include "hash.h"
#include "scrypt.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads two hex digits per byte, so "0aff" gives 0x0a and 0xff. The test i + 1 < size() also holds
// for an empty string, which gives an empty vector, and skips a lone last digit. std::stoi throws
// on a pair that does not start with a hex digit.
std::vector<unsigned char> FromHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Writes the high half of each byte first: 0x5d becomes "5d". The digits are lowercase and the
// results are compared as text, so expected values in the tables must be lowercase too.
std::string ToHex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Takes any digest type with begin() and size(), here the results of both Hash and Hash160. Bytes
// appear in storage order, which is how hashlib prints them, while uint256::GetHex reverses them.
template <typename T>
std::string DigestHex(const T& n)
{
    return ToHex(n.begin(), n.size());
}

// The length comes from the std::string, so zero bytes inside it are kept. A plain literal passed
// here still ends at its first zero byte, because the std::string is built from it first.
std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

} // namespace

// FIPS 180-2 SHA-256 examples. Hash is SHA-256 applied twice, so it must equal SHA-256 of
// the published single digest.
struct ShaVector {
    std::string message;
    // The digest of one SHA-256 pass, in hex. The test hashes it once more before comparing, so it
    // is not itself the expected result of Hash.
    const char* sha256;
};

TEST(HashTest, DoubleSha256OfFips180Messages)
{
    // The lengths exercise the padding of 64-byte blocks. 56 bytes plus the marker byte and the
    // 8-byte length make 65, so the padding spills into a second block. The million bytes fill
    // 15625 blocks exactly, and the padding then needs a block of its own.
    const ShaVector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const ShaVector& v : vectors) {
        // The second pass runs over the 32 raw bytes of the digest, not over its 64 hex
        // characters, hence the decoding.
        const std::vector<unsigned char> digest = FromHex(v.sha256);
        unsigned char second[32];
        SHA256(digest.data(), digest.size(), second);
        const std::vector<unsigned char> msg = Bytes(v.message);
        // Only the first ten characters label a failure, or the last vector would print a million
        // letters.
        EXPECT_EQ(DigestHex(Hash(msg.begin(), msg.end())), ToHex(second, 32)) << v.message.substr(0, 10);
        // The same bytes given as raw pointers instead of vector iterators: Hash is a template
        // over its iterator type and both must agree.
        EXPECT_EQ(DigestHex(Hash(v.message.data(), v.message.data() + v.message.size())), ToHex(second, 32));
    }
}

// Here the expected values are written out in full, so the check does not lean on OpenSSL for the
// second pass as the previous test does.
TEST(HashTest, DoubleSha256RecordedValues)
{
    // python3: hashlib.sha256(hashlib.sha256(m).digest()).hexdigest()
    const std::vector<unsigned char> empty;
    // begin() equals end() here and may not be dereferenced, so Hash has to cope with an empty
    // range without reading from it.
    EXPECT_EQ(DigestHex(Hash(empty.begin(), empty.end())),
              "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
    const std::vector<unsigned char> abc = Bytes("abc");
    const uint256 h = Hash(abc.begin(), abc.end());
    EXPECT_EQ(DigestHex(h), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
    // Shown as a number, a hash reads as its digest reversed.
    EXPECT_EQ(h.GetHex(), "58636c3ec08c12d55aedda056d602d5bcca72d8df6a69b519b72d32dc2428b4f");
}

// Hash over two ranges must act as one stream: the boundary between them leaves no trace in the
// result.
TEST(HashTest, TwoRangesEqualTheirConcatenation)
{
    // 20 and 23 bytes, 43 together, so the joined text and its padding still fit in one 64-byte
    // block.
    const std::string a = "The quick brown fox ", b = "jumps over the lazy dog";
    const std::string ab = a + b;
    EXPECT_EQ(Hash(a.begin(), a.end(), b.begin(), b.end()), Hash(ab.begin(), ab.end()));
    const std::string none;
    // An empty first range, an empty second range and two empty ranges must each add nothing to
    // the stream.
    EXPECT_EQ(Hash(none.begin(), none.end(), ab.begin(), ab.end()), Hash(ab.begin(), ab.end()));
    EXPECT_EQ(Hash(ab.begin(), ab.end(), none.begin(), none.end()), Hash(ab.begin(), ab.end()));
    EXPECT_EQ(Hash(none.begin(), none.end(), none.begin(), none.end()), Hash(none.begin(), none.end()));
    // Merkle nodes hash two 32-byte values.
    const uint256 l = Hash(a.begin(), a.end()), r = Hash(b.begin(), b.end());
    // Joins the raw bytes in storage order, left then right, 64 bytes in all. The order matters:
    // swapping the two values gives another hash.
    std::vector<unsigned char> joined(l.begin(), l.end());
    joined.insert(joined.end(), r.begin(), r.end());
    EXPECT_EQ(Hash(l.begin(), l.end(), r.begin(), r.end()), Hash(joined.begin(), joined.end()));
}

// RIPEMD-160 over the SHA-256 digest gives 20 bytes, hence 40 hex digits.
TEST(HashTest, Hash160RecordedValues)
{
    // python3: hashlib.new('ripemd160', hashlib.sha256(m).digest()).hexdigest()
    EXPECT_EQ(DigestHex(Hash160(std::vector<unsigned char>())), "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");
    EXPECT_EQ(DigestHex(Hash160(Bytes("abc"))), "bb1be98c142444d7a56aa3981c3942a978e4dc33");
}

// RFC 4231 test cases 1-7 (case 5's MAC is compared on its first 16 bytes, as published).
struct HmacVector {
    std::vector<unsigned char> key;
    std::vector<unsigned char> data;
    const char* sha256;
    const char* sha512;
    // How many leading bytes of the MAC to compare; 0 means the whole MAC, 32 bytes for SHA-256
    // and 64 for SHA-512. The hex strings must hold twice that many digits: 16 bytes need 32
    // digits.
    size_t truncatedTo;
};

// Empty on purpose: it only carries the parameter, so that both TEST_P bodies below run over the
// same vectors.
class HmacRfc4231Test : public ::testing::TestWithParam<HmacVector>
{
};

TEST_P(HmacRfc4231Test, Sha256)
{
    const HmacVector& v = GetParam();
    HMAC_SHA256Context ctx;
    HMAC_SHA256_Init(&ctx, v.key.data(), v.key.size());
    // Feed the data in two pieces: updates must chain.
    const size_t half = v.data.size() / 2;
    HMAC_SHA256_Update(&ctx, v.data.data(), half);
    // Taking size() - half instead of half again keeps the last byte of data with an odd length.
    HMAC_SHA256_Update(&ctx, v.data.data() + half, v.data.size() - half);
    unsigned char mac[32];
    HMAC_SHA256_Final(mac, &ctx);
    const std::string want = v.sha256;
    // Final always yields the full 32 bytes; a truncated case compares a prefix of them.
    EXPECT_EQ(ToHex(mac, v.truncatedTo ? v.truncatedTo : 32), want);
}

TEST_P(HmacRfc4231Test, Sha512)
{
    const HmacVector& v = GetParam();
    HMAC_SHA512_CTX ctx;
    HMAC_SHA512_Init(&ctx, v.key.data(), v.key.size());
    // The data goes in as a single update here, unlike the SHA-256 test, which splits it.
    HMAC_SHA512_Update(&ctx, v.data.data(), v.data.size());
    unsigned char mac[64];
    HMAC_SHA512_Final(mac, &ctx);
    EXPECT_EQ(ToHex(mac, v.truncatedTo ? v.truncatedTo : 64), v.sha512);
}

// Both ends are included: Range(0x01, 0x19) is the 25 bytes 1 to 25.
static std::vector<unsigned char> Range(unsigned char first, unsigned char last)
{
    std::vector<unsigned char> v;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never pass a
    // last of 255.
    for (int c = first; c <= last; c++)
        v.push_back((unsigned char)c);
    return v;
}

// Fields stand in the order key, data, SHA-256 MAC, SHA-512 MAC, truncation. The 131-byte keys are
// longer than the blocks of both hashes (64 and 128 bytes), so both implementations must hash the
// key first; the shorter keys are padded with zeros instead.
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HmacRfc4231Test,
    ::testing::Values(
        HmacVector{std::vector<unsigned char>(20, 0x0b), Bytes("Hi There"),
                   "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
                   "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
                   "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854", 0},
        HmacVector{Bytes("Jefe"), Bytes("what do ya want for nothing?"),
                   "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
                   "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
                   "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737", 0},
        HmacVector{std::vector<unsigned char>(20, 0xaa), std::vector<unsigned char>(50, 0xdd),
                   "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
                   "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
                   "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb", 0},
        HmacVector{Range(0x01, 0x19), std::vector<unsigned char>(50, 0xcd),
                   "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
                   "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
                   "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd", 0},
        HmacVector{std::vector<unsigned char>(20, 0x0c), Bytes("Test With Truncation"),
                   "a3b6167473100ee06e0c796c2955552b", "415fad6271580a531d4179bc891d87a6", 16},
        HmacVector{std::vector<unsigned char>(131, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
                   "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
                   "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
                   "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598", 0},
        HmacVector{std::vector<unsigned char>(131, 0xaa),
                   Bytes("This is a test using a larger than block-size key and a larger than block-size data. "
                         "The key needs to be hashed before being used by the HMAC algorithm."),
                   "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
                   "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
                   "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58", 0}));

// Guards the boundary of the key rule: code that hashed keys of 64 bytes or more, instead of more
// than 64, would give another MAC here.
TEST(HashTest, HmacKeyOfExactlyOneBlockIsNotHashed)
{
    // A key of exactly the block size is used as it is, not hashed first (RFC 4231 only
    // covers shorter and longer keys); compare with RFC 2104 written out over SHA-256.
    const std::vector<unsigned char> key64(64, 0x01), msg = Bytes("msg");
    HMAC_SHA256Context ctx;
    HMAC_SHA256_Init(&ctx, key64.data(), key64.size());
    HMAC_SHA256_Update(&ctx, msg.data(), msg.size());
    unsigned char mac[32];
    HMAC_SHA256_Final(mac, &ctx);
    unsigned char expect[32];
    {
        // RFC 2104 by hand with OpenSSL's SHA-256: key already block-sized.
        unsigned char ipad[64], opad[64], inner[32];
        // With a key of 0x01 bytes the inner pad is 64 times 0x37 and the outer pad 64 times 0x5d.
        // No zero padding is needed, as the key fills the block.
        for (int i = 0; i < 64; i++) {
            ipad[i] = key64[i] ^ 0x36;
            opad[i] = key64[i] ^ 0x5c;
        }
        // The inner hash covers the inner pad and the message; the outer one covers the outer pad
        // and the 32-byte inner digest.
        SHA256_CTX s;
        SHA256_Init(&s);
        SHA256_Update(&s, ipad, 64);
        SHA256_Update(&s, msg.data(), msg.size());
        SHA256_Final(inner, &s);
        // A finished context cannot be carried on, so it is started afresh for the outer hash.
        SHA256_Init(&s);
        SHA256_Update(&s, opad, 64);
        SHA256_Update(&s, inner, 32);
        SHA256_Final(expect, &s);
    }
    EXPECT_EQ(ToHex(mac, 32), ToHex(expect, 32));
}

// PBKDF2-HMAC-SHA256. The first two are RFC 7914 section 11; the others are the widely
// published SHA-256 counterparts of RFC 6070's inputs (including 40- and 16-byte outputs),
// each checked with python3: hashlib.pbkdf2_hmac('sha256', P, S, c, dkLen).hex()
struct Pbkdf2Vector {
    // Password and salt are std::string so that they can hold zero bytes; their sizes, not a
    // terminator, set the lengths passed on.
    std::string password;
    std::string salt;
    uint64_t c;
    // The expected key in hex, which also sets the requested output length: 80 digits ask for 40
    // bytes.
    const char* dk;
};

class Pbkdf2Test : public ::testing::TestWithParam<Pbkdf2Vector>
{
};

TEST_P(Pbkdf2Test, KnownAnswer)
{
    const Pbkdf2Vector& v = GetParam();
    const std::vector<unsigned char> want = FromHex(v.dk);
    // A guard byte past the requested length must stay untouched.
    std::vector<unsigned char> out(want.size() + 1, 0xee);
    PBKDF2_SHA256((const uint8_t*)v.password.data(), v.password.size(), (const uint8_t*)v.salt.data(),
                  v.salt.size(), v.c, out.data(), want.size());
    EXPECT_EQ(ToHex(out.data(), want.size()), v.dk);
    // Matters most for lengths that are no multiple of the 32-byte HMAC output, such as 40 or 16,
    // where the last block must be cut before it is copied.
    EXPECT_EQ(out.back(), 0xee);
}

// The outputs cover two whole blocks (64 bytes), one (32), one and a quarter (40) and half of one
// (16). The last vector gives explicit lengths, 9 and 5, since a std::string built from the bare
// literal would stop at its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Published, Pbkdf2Test,
    ::testing::Values(
        Pbkdf2Vector{"passwd", "salt", 1,
                     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        Pbkdf2Vector{"Password", "NaCl", 80000,
                     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        Pbkdf2Vector{"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        Pbkdf2Vector{"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        Pbkdf2Vector{"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        Pbkdf2Vector{"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
                     "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        Pbkdf2Vector{std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
                     "89b69d0516f829893c696226650a8687"}));

// scrypt. RFC 7914 section 12's first vector has r = 1, p = 1 (N = 16, 64 bytes), so the
// r = 1, p = 1 primitive is checked against it directly.
TEST(ScryptTest, Rfc7914FirstVector)
{
    // scrypt's table takes 128 * r * N bytes, 2048 for N = 16. The other 63 leave room to start it
    // on a 64-byte boundary wherever the vector lies.
    std::vector<unsigned char> scratch(16 * 128 + 63);
    unsigned char out[64];
    scrypt_N_1_1("", 0, "", 0, 16, scratch.data(), out, sizeof(out));
    EXPECT_EQ(ToHex(out, 64),
              "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
              "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906");
}

// RFC 7914 has no N = 1024, r = 1 vector; these were computed with
// python3: hashlib.scrypt(h, salt=h, n=1024, r=1, p=1, dklen=32).hex()
TEST(ScryptTest, BlockhashMatchesIndependentScrypt)
{
    // 80 bytes, 0 to 79, all different, so a swapped or skipped byte would change the hash.
    unsigned char header[80];
    for (int i = 0; i < 80; i++)
        header[i] = (unsigned char)i; // bytes(range(80))
    const uint256 h = scrypt_blockhash(header);
    EXPECT_EQ(DigestHex(h), "bc540a1a801df96e493005c71e010e2d387607fbf0fec416fd3c2645aa1ba9d2");

    unsigned char zeros[80] = {0}; // bytes(80)
    EXPECT_EQ(DigestHex(scrypt_blockhash(zeros)), "161d0876f3b93b1048cda1bdeaa7332ee210f7131b42013cb43913a6553a4b69");

    // The same through every entry point.
    EXPECT_EQ(scrypt_hash(header, 80), h);
    // One byte more than needed, so that the last check can pass data() + 1 and still have a full
    // scratchpad behind it.
    std::vector<unsigned char> scratch(SCRYPT_SCRATCHPAD_SIZE + 1);
    // Without a salt argument the input serves as its own salt, which is why the salted calls
    // below, given the header twice, must return the same hash.
    EXPECT_EQ(scrypt_nosalt(header, 80, scratch.data()), h);
    EXPECT_EQ(scrypt(header, 80, header, 80, scratch.data()), h);
    EXPECT_EQ(scrypt_salted_hash(header, 80, header, 80), h);
    // Any alignment of the caller's buffer.
    EXPECT_EQ(scrypt_nosalt(header, 80, scratch.data() + 1), h);
}

// Each round after the first keeps the passphrase and uses the previous result as the salt.
TEST(ScryptTest, SaltedMultiround)
{
    // python3: r1 = hashlib.scrypt(b'passphrase', salt=b'saltsalt', n=1024, r=1, p=1, dklen=32)
    //          hashlib.scrypt(b'passphrase', salt=r1, n=1024, r=1, p=1, dklen=32)
    const char* pass = "passphrase";
    const char* salt = "saltsalt";
    const uint256 r1 = scrypt_salted_hash(pass, strlen(pass), salt, strlen(salt));
    EXPECT_EQ(DigestHex(r1), "c804e17c8489632699b9e2a96cd9de2354e31d5d65c869a46ca18d801cb6b1c6");
    // Counts of 0 and 1 both give the single-round hash; only from 2 on does another round follow.
    EXPECT_EQ(scrypt_salted_multiround_hash(pass, strlen(pass), salt, strlen(salt), 0), r1);
    EXPECT_EQ(scrypt_salted_multiround_hash(pass, strlen(pass), salt, strlen(salt), 1), r1);
    const uint256 r2 = scrypt_salted_multiround_hash(pass, strlen(pass), salt, strlen(salt), 2);
    EXPECT_EQ(DigestHex(r2), "6e49cc643c7c9e40260dd936917ca6090e6b6b01c6daf711db9b588a9cf4f46d");
    // The salt of the second round is the 32 raw bytes of r1 in storage order, not its hex text.
    EXPECT_EQ(r2, scrypt_salted_hash(pass, strlen(pass), r1.begin(), r1.size()));
}

// Threads hash the same header at once. If the calls shared a scratchpad, they would overwrite
// each other's table and some result would differ from the one computed alone beforehand.
TEST(ScryptTest, ConcurrentCallsShareNothing)
{
    unsigned char header[80];
    for (int i = 0; i < 80; i++)
        header[i] = (unsigned char)i;
    const uint256 want = scrypt_blockhash(header);
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never reallocates under them, and each thread
    // writes only its own element.
    std::vector<uint256> results(4);
    // t is captured by value because the loop changes it while threads run; the rest is captured
    // by reference and outlives them through the joins below.
    for (size_t t = 0; t < results.size(); t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; i++)
                results[t] = scrypt_blockhash(header);
        });
    // The results may be read only after every join; before that a thread could still be writing.
    for (std::thread& t : threads)
        t.join();
    for (const uint256& r : results)
        EXPECT_EQ(r, want);
}
