#pragma once
// A police device for tests: hands out the guest it holds (or none) and
// counts the calls. Set it up before the server runs; GetGuest comes under
// the context's device lock.
#include "core/CodePage.h"
#include "police/BasePolice.h"

#include <atomic>

namespace dktest {

class TestPoliceDevice final : public dk::TBasePolice {
public:
    const dk::TGuest* GetGuest() override
    {
        ++calls;
        return hasGuest ? &guest : nullptr;
    }
    void ShowOptionForm() override { ++optionForms; }
    dk::TGuest guest;
    bool hasGuest = true;
    std::atomic<int> calls = 0;
    std::atomic<int> optionForms = 0;
};

inline dk::TGuest SampleGuest()
{
    dk::TGuest g;
    g.RoomNo = "0101";
    g.EnterTime = "2024-05-01 10:30";
    g.IdCardType = "X";
    g.IdCardNo = "110101199001011234";
    g.Name = dk::ToAnsi(QStringLiteral("张三"));
    g.Nationality = "CHN";
    g.GenderID = "1";
    g.Salutation = "Y";
    g.CountryCode = "156";
    g.ProvinceCode = "11";
    g.Address = "A&B <1>";
    g.Birthday = "1990-01-01";
    return g;
}

} // namespace dktest
