// The seed corpora's generator (make_corpus.cpp).
#ifndef QUARNEL_TEST_FUZZ_MAKE_CORPUS_H
#define QUARNEL_TEST_FUZZ_MAKE_CORPUS_H

#include <string>

namespace fuzz {

// Writes the seeds of every target under strDir/<target>/; the process's exit status.
int MakeCorpus(const std::string& strDir);

} // namespace fuzz

#endif // QUARNEL_TEST_FUZZ_MAKE_CORPUS_H
