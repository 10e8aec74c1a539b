/*
 * Turns the mix bus into the master output. processMaster runs the rack's switched-on inserts over
 * mixBus in place and in rack order, then writes the bus to left and right through the volume and
 * balance gains and raises the peak meters. Drive, Stereo Width and Limiter inserts go through
 * processSections, which feeds changed parameters into the insert's MasterEffects and runs its
 * sections around the stereo metering. addMasterPlugin appends to the same rack under the same
 * lock, which the audio path only tries to take.
 */
#include "Engine.h"
#include "MasterWahPhaser.h"
#include "Meter.h"

#include <algorithm>
#include <cmath>

namespace korvel
{
namespace
{
using Halvard::MasterEffects;

enum class Section { drive, width, limiter };

// A NaN compares false and so never reaches the meter. Load and store are separate steps, so each
// meter needs a single raising thread.
void raise (std::atomic<float>& meter, float value)
{
    if (value > meter.load (std::memory_order_relaxed))
        meter.store (value, std::memory_order_relaxed);
}

/** Running sums, correlation and the decimated mid/side rings of the width window. */
void meterStereo (MasterEffects& e, const float* left, const float* right, int m)
{
    // A product of two floats is exact in double, so four partial sums, which vectorise,
    // move the sums only in their last bits.
    constexpr int lanes = 4;
    double ll[lanes] {}, lr[lanes] {}, rr[lanes] {};
    int i = 0;
    for (; i + lanes <= m; i += lanes)
        for (int k = 0; k < lanes; ++k)
        {
            const double l = left[i + k], r = right[i + k];
            ll[k] += l * l;
            lr[k] += l * r;
            rr[k] += r * r;
        }
    // The last one to three samples go into lane 0; the lanes are added together below anyway.
    for (; i < m; ++i)
    {
        const double l = left[i], r = right[i];
        ll[0] += l * l;
        lr[0] += l * r;
        rr[0] += r * r;
    }

    // Every fourth sample goes into the rings; scopeCount samples have passed since the last.
    int index = e.scopeIndex.load (std::memory_order_relaxed);
    // From scopeCount 0, a block of 10 samples stores 3 and 7 and leaves scopeCount at 2; the next
    // block then starts at its sample 1, which is sample 11 overall, so the spacing of four holds
    // across blocks.
    for (i = 3 - e.scopeCount; i < m; i += 4)
    {
        e.scopeMid[(size_t) index].store ((left[i] + right[i]) * 0.5f, std::memory_order_relaxed);
        e.scopeSide[(size_t) index].store ((left[i] - right[i]) * 0.5f, std::memory_order_relaxed);
        index = (index + 1) % MasterEffects::kScopeSize;
    }
    e.scopeCount = (e.scopeCount + m) % 4;
    e.scopeIndex.store (index, std::memory_order_relaxed);

    // One decay factor covers the whole block, and the block's own sums are added at full weight.
    // At 48 kHz, 480 samples give exp (-480 / 14400), about 0.967.
    const double decay = std::exp (-m / (0.3 * e.sampleRate)); // 300 ms
    e.corrLL = e.corrLL * decay + ((ll[0] + ll[1]) + (ll[2] + ll[3]));
    e.corrRR = e.corrRR * decay + ((rr[0] + rr[1]) + (rr[2] + rr[3]));
    e.corrLR = e.corrLR * decay + ((lr[0] + lr[1]) + (lr[2] + lr[3]));
    if (e.corrLL < 1.0e-30)
        e.corrLL = 0.0;
    if (e.corrRR < 1.0e-30)
        e.corrRR = 0.0;
    if (std::abs (e.corrLR) < 1.0e-30)
        e.corrLR = 0.0;

    // Equal sides give 1 and opposite ones -1. The clamp takes off rounding that would carry the
    // ratio past either, and the threshold keeps a near-zero divisor out.
    const double den = std::sqrt (e.corrLL * e.corrRR);
    float c;
    if (den > 1.0e-9)
        c = (float) std::clamp (e.corrLR / den, -1.0, 1.0);
    else
        c = e.corrLL + e.corrRR > 1.0e-7 ? 0.0f : 1.0f; // one side silent, or silence
    e.correlation.store (c, std::memory_order_relaxed);
}

// Runs one section in place according to its switch row. While the switch agrees with active, the
// section either processes or is bypassed; when they differ, this block crossfades between the dry
// and the processed signal, and active follows at the end.
void runSection (MasterEffects& e, Section which, float* left, float* right, int m, bool snap)
{
    auto& s = e.settings;
    const int switchRow = which == Section::drive ? 58 : which == Section::width ? 63 : 67;
    bool& active = which == Section::drive ? e.driveActive : which == Section::width ? e.widthActive : e.limiterActive;
    const bool on = s[switchRow] >= 0.5f;

    const auto run = [&] (bool snapNow)
    {
        switch (which)
        {
            case Section::drive: e.drive (left, right, m, s, snapNow); break;
            case Section::width: e.widen (left, right, m, s, snapNow); break;
            case Section::limiter: e.limit (left, right, m, s, snapNow); break;
        }
    };

    if (on == active)
    {
        if (on)
        {
            run (snap);
        }
        else if (which == Section::limiter)
        {
            // A bypassed limiter still shows the level passing it.
            e.reductionDb = 0.0f;
            const float p = std::max (peakOf (left, m), peakOf (right, m));
            // Zero has no logarithm, so silence reads as -100 dB, which is also the floor; a peak
            // of 0.5 reads as about -6 dB.
            float d = p > 0.0f ? 20.0f * std::log10 (p) : -100.0f;
            if (d <= -100.0f)
                d = -100.0f;
            raise (e.levelPeak, d);
        }
        return;
    }

    // State left from before the bypass must not sound again, so switching on starts afresh.
    // Switching off keeps it, because the section still runs for the fade.
    if (on)
    {
        switch (which)
        {
            case Section::drive: e.toneState = {}; break;
            case Section::width: e.hpState = {}; break;
            case Section::limiter:
                e.limGain = 1.0f;
                e.holdCount = 0;
                break;
        }
    }

    // The section overwrites left and right, so the fade needs its own dry copy. The work buffers
    // must hold m samples, which processSections ensures by capping m.
    std::copy (left, left + m, e.workLeft.begin());
    std::copy (right, right + m, e.workRight.begin());
    run (true);
    for (int i = 0; i < m; ++i)
    {
        // With m = 4 the ramp is 0.25, 0.5, 0.75, 1, so a fade in ends fully processed and a fade
        // out ends exactly on the dry signal, where the next block carries on.
        const float ramp = (float) (i + 1) / (float) m;
        const float t = on ? ramp : 1.0f - ramp;
        const float dryL = e.workLeft[(size_t) i], dryR = e.workRight[(size_t) i];
        left[i] = dryL + (left[i] - dryL) * t;
        right[i] = dryR + (right[i] - dryR) * t;
    }
    active = on;
}

/** Drive, width, metering and limiter of one Drive, Stereo Width or Limiter insert. */
void processSections (inserts::BuiltIn& fx, float* left, float* right, int n)
{
    auto& e = *fx.effects;
    // The parameters sit in the rows straight after the section's switch row: the Limiter's switch
    // is row 67, and its parameter j = 1 goes to row 69.
    const int firstRow = fx.kind == inserts::drive ? 59 : fx.kind == inserts::width ? 64 : 68;
    for (int j = 0; j < inserts::numParams (fx.kind); ++j)
    {
        // Only values that differ from the last pushed one reach settings.
        const float v = fx.params[(size_t) j].load (std::memory_order_relaxed);
        if (v == e.pushedParams[(size_t) j])
            continue;
        e.pushedParams[(size_t) j] = v;
        e.settings.set (firstRow + j, v);
    }

    const int m = std::min (n, (int) e.workLeft.size());
    if (m > 0)
    {
        // Read once so that all three sections see the same value, then cleared below for the next
        // block.
        const bool snap = e.snapNext;
        runSection (e, Section::drive, left, right, m, snap);
        runSection (e, Section::width, left, right, m, snap);
        // Metering sits between width and limiter, so correlation and scope show the signal before
        // limiting.
        meterStereo (e, left, right, m);
        runSection (e, Section::limiter, left, right, m, snap);
    }
    e.snapNext = false;
}
} // namespace

void Engine::processMaster (float* left, float* right, int numSamples)
{
    // A bus with fewer than two channels counts as holding nothing. With 512 samples asked for and
    // 256 on the bus, samples 256 to 511 are cleared.
    const int n = mixBus.getNumChannels() >= 2 ? std::min (numSamples, mixBus.getNumSamples()) : 0;
    if (n < numSamples)
    {
        // Not prepared for this length: what the bus does not hold stays silent.
        juce::FloatVectorOperations::clear (left + std::max (n, 0), numSamples - std::max (n, 0));
        juce::FloatVectorOperations::clear (right + std::max (n, 0), numSamples - std::max (n, 0));
    }
    if (n <= 0)
        return;

    float* busL = mixBus.getWritePointer (0);
    float* busR = mixBus.getWritePointer (1);

    // The audio thread must not wait here. If the lock is held elsewhere, this block skips the
    // inserts and the bus goes straight to the master stage.
    if (rack.lock.tryEnter())
    {
        for (auto& insert : rack.inserts)
        {
            if (! insert->on.load (std::memory_order_relaxed))
                continue;
            if (insert->fx == nullptr)
            {
                if (auto* p = insert->plugin.get(); p != nullptr && p->instance != nullptr)
                    p->play (busL, busR, n, p->midi, false);
            }
            else if (insert->fx->kind == inserts::wah)
                processMasterWah (*insert->fx, busL, busR, n);
            else if (insert->fx->kind == inserts::phaser)
                processMasterPhaser (*insert->fx, busL, busR, n);
            else if (insert->fx->effects != nullptr)
                processSections (*insert->fx, busL, busR, n);
        }
        rack.lock.exit();
    }

    // Master stage. A non-finite volume mutes, a non-finite balance centres.
    const float volume = master[mst::volume].load (std::memory_order_relaxed);
    // NaN would pass the comparison with -59.5, hence the separate finite test. Volumes of -59.5
    // dB and below count as silence.
    const bool muted = master[mst::mute].load (std::memory_order_relaxed) > 0.5f || ! std::isfinite (volume) || volume <= -59.5f;
    const auto& volumeInfo = masterParamInfo (mst::volume);
    const float g = muted ? 0.0f : std::pow (10.0f, 0.05f * std::min (volume, volumeInfo.max));
    float b = master[mst::pan].load (std::memory_order_relaxed);
    b = std::isfinite (b) ? std::clamp (b, -1.0f, 1.0f) : 0.0f;
    // Balance only lowers the opposite side: b = 0.5 halves the left gain and leaves the right at
    // g.
    const float targetL = b > 0.0f ? g * (1.0f - b) : g;
    const float targetR = b < 0.0f ? g * (1.0f + b) : g;

    // The gain moves in a straight line from the last block's value, which avoids a jump: from 1
    // to 0.5 over 4 samples the step is -0.125, so the first sample gets 0.875 and the last 0.5.
    const float stepL = (targetL - masterGain[0]) / (float) n;
    const float stepR = (targetR - masterGain[1]) / (float) n;
    float peakL = 0.0f, peakR = 0.0f;
    if (stepL == 0.0f && stepR == 0.0f)
    {
        // Steady gains: plain vector operations.
        juce::FloatVectorOperations::multiply (left, busL, masterGain[0], n);
        juce::FloatVectorOperations::multiply (right, busR, masterGain[1], n);
        peakL = peakOf (left, n);
        peakR = peakOf (right, n);
    }
    else
    {
        float gainL = masterGain[0], gainR = masterGain[1];
        for (int i = 0; i < n; ++i)
        {
            gainL += stepL;
            gainR += stepR;
            left[i] = gainL * busL[i];
            right[i] = gainR * busR[i];
            peakL = std::max (peakL, std::abs (left[i]));
            peakR = std::max (peakR, std::abs (right[i]));
        }
    }
    // Storing the target rather than the summed gain drops the ramp's rounding error, so an
    // unchanged target gives a step of exactly zero next time.
    masterGain[0] = targetL;
    masterGain[1] = targetR;
    raise (masterPeakL, peakL);
    raise (masterPeakR, peakR);
}

// Returns the new insert's id, or 0 when there is no plug-in instance or the rack is full.
// Preparing the plug-in and allocating the insert come before the lock, since processMaster skips
// the inserts for as long as it is held.
int Engine::addMasterPlugin (std::unique_ptr<rack::Hosted>&& plugin)
{
    if (plugin == nullptr || plugin->instance == nullptr)
        return 0;
    plugin->instance->setPlayHead (&playHead);
    plugin->prepare (sampleRate, blockSize);

    auto insert = std::make_unique<rack::Insert>();
    insert->type = 1;
    {
        const juce::SpinLock::ScopedLockType sl (rack.lock);
        if ((int) rack.inserts.size() < rack::Rack::kMaxInserts)
        {
            insert->plugin = std::move (plugin);
            insert->id = rack.nextId++;
            // Kept in a local because insert is empty once it has been moved into the rack.
            const int id = insert->id;
            rack.inserts.push_back (std::move (insert)); // room is reserved: no allocation here
            return id;
        }
    }
    plugin.reset(); // refused: destroyed outside the lock
    return 0;
}
} // namespace korvel
