#pragma once
// A member-card device for tests: records every call and answers as told.
// Thread-safe.
#include "member/BaseMember.h"

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace dktest {

// A value the test's thread sets while the server's workers may read it.
template <typename T>
class TKnob {
public:
    TKnob& operator=(T value)
    {
        std::lock_guard guard(m_mutex);
        m_value = std::move(value);
        return *this;
    }
    void reset() { *this = T(); }
    T Get() const
    {
        std::lock_guard guard(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

class TTestMemberDevice final : public dk::TBaseMember {
public:
    struct WriteCall {
        QByteArray CardNo, Text2, Text3, Text4;
        qint32 Channel;
    };
    struct ReadCall {
        bool Flag;
        qint32 Channel;
        bool OutValuesNull; // all five out values were null when the call came
    };

    // What the next calls do. A read fills the out values that hold a text
    // (the others stay null) when it succeeds, or also when it fails if
    // FillOnFailure is set.
    std::atomic<bool> Succeed = true;
    std::atomic<bool> FillOnFailure = false;
    TKnob<std::optional<QByteArray>> CardNo, Password, ExpireDate, GuestName, Score;

    void ShowOptionForm() override { Count(m_optionForms); }
    bool OpenPort() override { return Count(m_opens); }
    bool ClosePort() override { return Count(m_closes); }
    void Beep() override { Count(m_beeps); }

    bool WriteCard(const QByteArray& cardNo, const QByteArray& text2, const QByteArray& text3, const QByteArray& text4,
        qint32 channel) override
    {
        std::lock_guard guard(m_mutex);
        m_writes.push_back({cardNo, text2, text3, text4, channel});
        return Succeed;
    }

    bool ReadCard(bool flag, const char** cardNo, const char** password, const char** expireDate,
        const char** guestName, const char** score, qint32 channel) override
    {
        std::lock_guard guard(m_mutex);
        m_reads.push_back({flag, channel, !*cardNo && !*password && !*expireDate && !*guestName && !*score});
        if (Succeed || FillOnFailure) {
            // The texts stay the device's until its next call.
            m_held = {CardNo.Get(), Password.Get(), ExpireDate.Get(), GuestName.Get(), Score.Get()};
            const char** outs[] = {cardNo, password, expireDate, guestName, score};
            for (size_t i = 0; i < m_held.size(); ++i)
                if (m_held[i])
                    *outs[i] = m_held[i]->constData();
        }
        return Succeed;
    }

    std::vector<WriteCall> Writes() const
    {
        std::lock_guard guard(m_mutex);
        return m_writes;
    }
    std::vector<ReadCall> Reads() const
    {
        std::lock_guard guard(m_mutex);
        return m_reads;
    }
    int Opens() const { return Get(m_opens); }
    int Closes() const { return Get(m_closes); }
    int Beeps() const { return Get(m_beeps); }
    int OptionForms() const { return Get(m_optionForms); }

private:
    bool Count(int& counter)
    {
        std::lock_guard guard(m_mutex);
        ++counter;
        return Succeed;
    }
    int Get(const int& counter) const
    {
        std::lock_guard guard(m_mutex);
        return counter;
    }

    mutable std::mutex m_mutex;
    std::vector<WriteCall> m_writes;
    std::vector<ReadCall> m_reads;
    std::vector<std::optional<QByteArray>> m_held;
    int m_opens = 0, m_closes = 0, m_beeps = 0, m_optionForms = 0;
};

} // namespace dktest
