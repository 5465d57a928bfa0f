#pragma once
// Names each case of a parameterised table after its `name` field, so a failure names the case.

#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tableRow) const {
        return tableRow.param.name;
    }
};
