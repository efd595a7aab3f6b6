// A fixture for tests that drive the module through its exports: no reader,
// no registry file, and the module finalised afterwards whatever happened.
#pragma once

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
};
