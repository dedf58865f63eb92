// The fuzz program's entry when it is built without libFuzzer: replays stored inputs.
//
//   fuzz_quarnel TARGET PATH...   runs TARGET on every file named, and on every file in
//                                 every directory named (not recursively), in name order
//   fuzz_quarnel --list           prints the targets' names
//   fuzz_quarnel --make-corpus DIR  writes the seed inputs of every target (make_corpus.h)
//
// A failing input aborts the program (with the sanitizers' report, or the target's own
// check), so CTest reports the target's corpus as failed.
#include "test/fuzz/fuzz.h"
#ifdef QUARNEL_FUZZ_MAKE_CORPUS
#include "test/fuzz/make_corpus.h"
#endif

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& entry : fuzz::Targets())
            std::cout << entry.first << "\n";
        return 0;
    }
#ifdef QUARNEL_FUZZ_MAKE_CORPUS
    if (argc == 3 && std::string(argv[1]) == "--make-corpus") {
        fuzz::SetUpProcess();
        return fuzz::MakeCorpus(argv[2]);
    }
#endif
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " TARGET PATH... | --list | --make-corpus DIR" << std::endl;
        return 2;
    }
    const std::string strTarget = argv[1];
    std::vector<fs::path> vFiles;
    for (int i = 2; i < argc; i++) {
        const fs::path path(argv[i]);
        if (fs::is_directory(path)) {
            std::vector<fs::path> vDir;
            for (fs::directory_iterator it(path), end; it != end; ++it)
                if (fs::is_regular_file(it->path()))
                    vDir.push_back(it->path());
            std::sort(vDir.begin(), vDir.end());
            vFiles.insert(vFiles.end(), vDir.begin(), vDir.end());
        } else if (fs::is_regular_file(path)) {
            vFiles.push_back(path);
        } else {
            std::cerr << path.string() << ": no such file or directory" << std::endl;
            return 2;
        }
    }
    if (vFiles.empty()) {
        std::cerr << "no inputs for " << strTarget << std::endl;
        return 2;
    }
    fuzz::Initialize(strTarget);
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& path : vFiles) {
        std::ifstream file(path.string(), std::ios::binary);
        const std::vector<unsigned char> vch((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof()) {
            std::cerr << path.string() << ": cannot read" << std::endl;
            return 2;
        }
        fuzz::RunOne(strTarget, vch.data(), vch.size());
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::cout << strTarget << ": " << vFiles.size() << " inputs passed in " << ms << " ms" << std::endl;
    return 0;
}
