/*
 * Gives each test a new TempTree made in SetUp and dropped in TearDown, so root() and path() only
 * work between the two. The file helpers are static and forward to the support functions, so
 * tests' capture-less lambdas can call them too.
 */
#pragma once

// A fresh temporary tree per platform test, and the whole-file helpers by absolute path.

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::test {

class TempFolder : public ::testing::Test
{
protected:
    void SetUp() override { m_tree = std::make_unique<TempTree>(); }
    void TearDown() override { m_tree.reset(); }

    const std::string &root() const { return m_tree->root(); }
    std::string path(const std::string &name) const { return m_tree->path(name); }

    static void writeFile(const std::string &file, const std::string &bytes)
    {
        writeWholeFile(file, bytes);
    }
    static std::string readFile(const std::string &file) { return readWholeFile(file); }
    static std::vector<std::string> readdirNames(const std::string &folder)
    {
        return test::readdirNames(folder);
    }

private:
    // Null before SetUp and after TearDown; root() and path() dereference it without a check.
    std::unique_ptr<TempTree> m_tree;
};

} // namespace orvane::test
