// A fixture for tests that drive the module through its exports: no reader,
// no registry file, and the module finalised afterwards whatever happened.
#pragma once

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cryptoki/pkcs11.h"
#include "sim/SimReaders.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TestEdition.h"

class ModuleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        C_Finalize(nullptr);
        sim::SimReaders::Instance().Clear();
        PointRegistryAtNothing();
        SetTestEdition(Edition::Porvid);
    }
    void TearDown() override {
        C_Finalize(nullptr);
        sim::SimReaders::Instance().Clear();
        PointRegistryAtNothing();
    }
    static sim::SimReaders& Readers() { return sim::SimReaders::Instance(); }
    // Waits until the module's threads have made no PC/SC call for a while
    // (the monitor's first passes done), at most about two seconds; a
    // spinning thread is for the caller's count to show.
    static void WaitForQuietService() {
        int last = Readers().ServiceCalls();
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const int now = Readers().ServiceCalls();
            if (now == last) return;
            last = now;
        }
    }
};
