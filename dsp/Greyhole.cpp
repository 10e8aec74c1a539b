/*
 * Runs a stereo reverb loop one sample at a time. The feedback lines pass through modulated short
 * delays into the long lines, whose crossfaded output is added to the input, diffused by three
 * all-pass stages, damped, sent out and written back to the feedback lines. One counter addresses
 * every ring buffer through power-of-two masks. An instance needs init before its first compute,
 * and updateControls must come before tickSample, which works from the values derived there.
 */
#include "Greyhole.h"

#include <cmath>
#include <cstring>

namespace TesselGreyhole
{
namespace
{
// Trial division by the primes found so far, stopping once a prime's square exceeds the candidate.
// It runs at compile time, so the table costs nothing at start-up.
constexpr std::array<int32_t, 2048> makePrimes()
{
    std::array<int32_t, 2048> primes {};
    int count = 0;
    for (int32_t candidate = 2; count < 2048; ++candidate)
    {
        bool prime = true;
        for (int i = 0; i < count && primes[(size_t) i] * primes[(size_t) i] <= candidate; ++i)
            if (candidate % primes[(size_t) i] == 0)
            {
                prime = false;
                break;
            }
        if (prime)
            primes[(size_t) count++] = candidate;
    }
    return primes;
}

constexpr std::array<int32_t, 2048> kPrimes = makePrimes();
static_assert (kPrimes[0] == 2 && kPrimes[2047] == 17863);

constexpr float kSmallestNormal = 1.1754944e-38f;
constexpr int kStageBase[3] = { 10, 29, 48 };
constexpr int kCrossfadeSamples = 22050;

// Subnormal floats can be very slow to compute with, and a decaying loop would otherwise settle
// into them.
inline float flushTiny (float x) noexcept { return std::abs (x) < kSmallestNormal ? 0.0f : x; }

// The 24 lines, stage by stage and level by level: the right chain's line, then the left's.
inline int lineIndex (int stage, int level, int chain) noexcept { return stage * 8 + level * 2 + chain; }
} // namespace

const std::array<int32_t, 2048> iGreyholeSIG0Wave0 = kPrimes;
const std::array<int32_t, 2048>& Greyhole::itbl0GreyholeSIG0 = kPrimes;

// A label outside the table is ignored. The zone is borrowed from the object that built the
// interface, so it must not be used after that object is gone.
void Controls::addHorizontalSlider (const char* label, float* zone, float, float, float, float)
{
    struct Slot { const char* label; float* Controls::*member; };
    static constexpr Slot slots[] = {
        { "Delay", &Controls::delay },         { "Damp", &Controls::damp },
        { "Size", &Controls::size },           { "Diffusion", &Controls::diffusion },
        { "Feedback", &Controls::feedback },   { "Mod Depth", &Controls::modDepth },
        { "Mod Rate", &Controls::modRate },
    };
    for (const auto& s : slots)
        if (std::strcmp (label, s.label) == 0)
            this->*s.member = zone;
}

bool Controls::complete() const noexcept
{
    return delay != nullptr && damp != nullptr && size != nullptr && diffusion != nullptr
        && feedback != nullptr && modDepth != nullptr && modRate != nullptr;
}

// The labels must stay identical to those in Controls::addHorizontalSlider, which matches them by
// text.
void Greyhole::buildUserInterface (UI* ui)
{
    ui->openVerticalBox ("greyhole");
    ui->addHorizontalSlider ("Damp", &damp, 0.0f, 0.0f, 99.0f, 0.1f);
    ui->addHorizontalSlider ("Delay", &delay, 0.2f, 0.001f, 1.45f, 0.001f);
    ui->addHorizontalSlider ("Diffusion", &diffusion, 50.0f, 0.0f, 99.0f, 0.1f);
    ui->addHorizontalSlider ("Feedback", &feedback, 90.0f, 0.0f, 100.0f, 0.1f);
    ui->addHorizontalSlider ("Mod Depth", &modDepth, 10.0f, 0.0f, 100.0f, 0.1f);
    ui->addHorizontalSlider ("Mod Rate", &modRate, 2.0f, 0.0f, 10.0f, 0.01f);
    ui->addHorizontalSlider ("Size", &size, 1.0f, 0.5f, 3.0f, 0.01f);
    ui->closeBox();
}

void Greyhole::init (int rate)
{
    instanceInit (rate);
}

void Greyhole::instanceInit (int rate)
{
    instanceConstants (rate);
    instanceResetUserInterface();
    instanceClear();
}

// The derived constants use the rate limited to 50..192000, while getSampleRate still reports the
// rate as given.
void Greyhole::instanceConstants (int rate)
{
    sampleRate = rate;
    fs = (float) (rate <= 50 ? 50 : (rate >= 192000 ? 192000 : rate));
    piOverFs = 3.14159274f / fs;
    fsOver176400 = fs * 5.668934e-6f;
}

void Greyhole::instanceResetUserInterface()
{
    delay = 0.2f;
    damp = 0.0f;
    size = 1.0f;
    diffusion = 50.0f;
    feedback = 90.0f;
    modDepth = 10.0f;
    modRate = 2.0f;
}

// Leaves the sliders and derived controls alone. With firstSample set, the next tick restarts the
// modulation and takes the diffuser lengths at once instead of gliding up from 0.
void Greyhole::instanceClear()
{
    prevDamp = prevDiffusion = prevFeedback = prevModDepth = prevModRate = 0.0f;
    lastOmega = lastTheta = 0.0f;
    cosOmega = cosTheta = 1.0f;
    sinOmega = sinTheta = 0.0f;
    counter = 0;
    firstSample = true;
    oscX = oscY = 0.0f;
    readDelay = nextDelay = fadeCount = 0;
    fading = false;
    dampL = dampR = 0.0f;
    length.fill (0.0f);
    interp.fill (0.0f);
    std::memset (feedbackL, 0, sizeof (feedbackL));
    std::memset (feedbackR, 0, sizeof (feedbackR));
    std::memset (longL, 0, sizeof (longL));
    std::memset (longR, 0, sizeof (longR));
    std::memset (diffusers, 0, sizeof (diffusers));
}

// The copy starts with default settings and silence, not this instance's state. The caller owns it
// and must call init, since its rate constants are still 0.
Dsp* Greyhole::clone()
{
    return new Greyhole();
}

void Greyhole::metadata (Meta* meta)
{
    meta->declare ("name", "greyhole");
    meta->declare ("description", "Diffuse stereo reverb of the Korvel reverb node");
    meta->declare ("category", "Reverb");
}

void Greyhole::compute (int count, float** inputs, float** outputs)
{
    for (int i = 0; i < count; ++i)
    {
        updateControls();
        // Both inputs are passed by value before either output is written, so a channel may be
        // processed in its own buffer.
        tickSample (inputs[0][i], inputs[1][i], outputs[0][i], outputs[1][i]);
    }
}

void Greyhole::updateControls() noexcept
{
    cDamp = damp;
    cDiffusion = diffusion;
    cFeedback = feedback;
    cModDepth = modDepth;
    cModRate = modRate;

    for (int stage = 0; stage < 3; ++stage)
        for (int level = 0; level < 4; ++level)
        {
            const int m = kStageBase[stage] + 13 * level;
            for (int chain = 0; chain < 2; ++chain)
            {
                const float product = (float) (chain == 0 ? m : m + 10) * size;
                // Stage 0, level 0 at size 1 gives index 10 for the right chain and 20 for the
                // left, so lengths 31 and 73. A negative or NaN product takes index 0.
                const int index = product > 0.0f ? (product < 2047.0f ? (int) product : 2047) : 0;
                lengthTarget[(size_t) lineIndex (stage, level, chain)] = (float) itbl0GreyholeSIG0[(size_t) index];
            }
        }

    const float d = std::floor (fs * delay);
    // At 48000 Hz a delay of 1.45 s would be 69600 samples and is held at 65533, which stays
    // inside the long line.
    delaySamples = d > 0.0f ? (d < 65533.0f ? (int) d : 65533) : 0;
}

float Greyhole::lagrangeRead (const float* line, float position) const noexcept
{
    // Five taps centred on the delay 11 + position; tap k is k + 1 samples older than the last write.
    const float start = std::floor (8.500005f + position);
    const int n0 = start > 0.0f ? (start < 517.0f ? (int) start : 517) : 0;
    // At position 0, n0 is 8 and x is 2, so w2 is 1, the other weights are 0 and the tap read is
    // counter - 11. Choosing n0 this way keeps x near 2, the middle of the five taps.
    const float x = 10.0f + position - (float) n0;
    const float x1 = x - 1.0f, x2 = x - 2.0f, x3 = x - 3.0f, x4 = x - 4.0f;
    const float w0 = x1 * x2 * x3 * x4 * (1.0f / 24.0f);
    const float w1 = -x * x2 * x3 * x4 * (1.0f / 6.0f);
    const float w2 = x * x1 * x3 * x4 * 0.25f;
    const float w3 = -x * x1 * x2 * x4 * (1.0f / 6.0f);
    const float w4 = x * x1 * x2 * x3 * (1.0f / 24.0f);
    const uint32_t base = counter - 1u - (uint32_t) n0;
    constexpr uint32_t mask = kFeedbackLength - 1;
    return w0 * line[base & mask] + w1 * line[(base - 1u) & mask] + w2 * line[(base - 2u) & mask]
         + w3 * line[(base - 3u) & mask] + w4 * line[(base - 4u) & mask];
}

void Greyhole::tickSample (float inL, float inR, float& outL, float& outR) noexcept
{
    // Adding the current and previous control values and halving gives their mean, which softens
    // steps; 0.01 turns percent into a fraction. The depth and omega lines leave out the half, so
    // their sums stand for twice the mean.
    const float g = 0.5f * (cFeedback + prevFeedback) * 0.01f;
    const float a = 0.5f * (cDamp + prevDamp) * 0.01f;
    const float theta = 0.5f * (cDiffusion + prevDiffusion) * 0.01f;
    const float depth = (cModDepth + prevModDepth) * fsOver176400;
    const float omega = (cModRate + prevModRate) * piOverFs;

    if (omega != lastOmega)
    {
        lastOmega = omega;
        cosOmega = std::cos (omega);
        sinOmega = std::sin (omega);
    }
    if (theta != lastTheta)
    {
        lastTheta = theta;
        cosTheta = std::cos (theta);
        sinTheta = std::sin (theta);
    }

    // 1. The phasor starts at (0, 1) and turns by omega.
    const float x = oscX * cosOmega + oscY * sinOmega;
    // The added 1 on the first sample starts the oscillator; from (0, 0) a rotation would never
    // leave zero. x and y stay a quarter turn apart, so the two sides are modulated out of step.
    const float y = oscY * cosOmega - oscX * sinOmega + (firstSample ? 1.0f : 0.0f);
    oscX = x;
    oscY = y;

    // 2. Modulated short delays into the long lines.
    constexpr uint32_t longMask = kLongLength - 1;
    const uint32_t now = counter;
    longR[now & longMask] = lagrangeRead (feedbackR, (1.0f + x) * depth);
    longL[now & longMask] = lagrangeRead (feedbackL, (1.0f + y) * depth);

    // 3. The long delay; a new length crossfades in, one change at a time.
    if (! fading && delaySamples != readDelay)
    {
        // The target is latched here, so a slider moved during a fade waits until it ends and then
        // starts another. After a clear the fade begins from a delay of 0.
        nextDelay = delaySamples;
        fading = true;
        fadeCount = 0;
    }
    // Unsigned wrap-around is harmless because the buffer length divides 2^32. A delay of 0 reads
    // the sample written just above.
    float delayedL = longL[(now - (uint32_t) readDelay) & longMask];
    float delayedR = longR[(now - (uint32_t) readDelay) & longMask];
    if (fading)
    {
        const float t = (float) fadeCount / (float) kCrossfadeSamples;
        delayedL += (longL[(now - (uint32_t) nextDelay) & longMask] - delayedL) * t;
        delayedR += (longR[(now - (uint32_t) nextDelay) & longMask] - delayedR) * t;
        if (++fadeCount >= kCrossfadeSamples)
        {
            readDelay = nextDelay;
            fading = false;
        }
    }

    // 4. Loop input.
    float uR = inR + g * delayedR;
    float uL = inL + g * delayedL;

    // 5. Three stages of four nested, cross-coupled all-pass levels.
    constexpr uint32_t diffMask = kDiffuserLength - 1;
    const float c = cosTheta;
    for (int stage = 0; stage < 3; ++stage)
    {
        // The middle stage turns the opposite way to its neighbours.
        const float s = stage == 1 ? -sinTheta : sinTheta;
        float inRLevel[4], inLLevel[4], qR[4], qL[4];
        for (int level = 0; level < 4; ++level)
        {
            // Each chain's feedback is what the other chain's line returned last sample.
            qR[level] = interp[(size_t) lineIndex (stage, level, 1)];
            qL[level] = interp[(size_t) lineIndex (stage, level, 0)];
            inRLevel[level] = uR;
            inLLevel[level] = uL;
            // Together with the way back up, this rotates each pair (u, q) by theta. As the
            // squares of c and s add up to 1, a level spreads energy without adding any.
            uR = c * uR - s * qR[level];
            uL = c * uL - s * qL[level];
        }
        // The right chain feeds the line the left chain reads, and the reverse. One flipped sign
        // makes this swap a quarter-turn rotation.
        diffusers[lineIndex (stage, 3, 0)][now & diffMask] = -uR;
        diffusers[lineIndex (stage, 3, 1)][now & diffMask] = uL;
        for (int level = 3; level >= 0; --level)
        {
            const float oR = c * qR[level] + s * inRLevel[level];
            const float oL = c * qL[level] + s * inLLevel[level];
            if (level > 0)
            {
                // A deeper level's output enters the next outer level's line, so it returns there
                // as q after that line's delay; level 0 alone leaves the stage directly.
                diffusers[lineIndex (stage, level - 1, 0)][now & diffMask] = oR;
                diffusers[lineIndex (stage, level - 1, 1)][now & diffMask] = oL;
            }
            else
            {
                uR = oR;
                uL = oL;
            }
        }
    }

    // Reads after this sample's writes: n counts from the value just written.
    for (size_t i = 0; i < (size_t) kDiffuserLines; ++i)
    {
        // A size change glides with a time constant of about 10000 samples, bending the pitch
        // instead of clicking.
        length[i] = firstSample ? lengthTarget[i] : 0.0001f * lengthTarget[i] + 0.9999f * length[i];
        const float start = std::floor (length[i] - 1.49999f);
        const int n = start > 0.0f ? (start < 8192.0f ? (int) start : 8192) : 0;
        // A first-order all-pass supplies the fractional part. For length 31, n is 29, f is 1 and
        // eta is 0, so the value 30 samples back is read, and its use on the next sample makes 31.
        // Keeping f between about 0.5 and 1.5 holds eta within -0.2..0.34, where the recursion is
        // stable.
        const float f = length[i] - (float) n - 1.0f;
        const float eta = (1.0f - f) / (1.0f + f);
        const float* line = diffusers[i];
        const float r = eta * line[(now - (uint32_t) n) & diffMask] + line[(now - (uint32_t) n - 1u) & diffMask]
                      - eta * interp[i];
        interp[i] = flushTiny (r);
    }

    // 6. Damping, 7. outputs into the feedback lines.
    dampL = flushTiny ((1.0f - a) * uL + a * dampL);
    dampR = flushTiny ((1.0f - a) * uR + a * dampR);
    constexpr uint32_t fbMask = kFeedbackLength - 1;
    // Stored after this tick's reads, so the loop sees these values from the next sample on.
    feedbackL[now & fbMask] = dampL;
    feedbackR[now & fbMask] = dampR;
    outL = dampL;
    outR = dampR;

    // These must follow all uses of the means above, or the averaging would vanish.
    prevDamp = cDamp;
    prevDiffusion = cDiffusion;
    prevFeedback = cFeedback;
    prevModDepth = cModDepth;
    prevModRate = cModRate;
    firstSample = false;
    ++counter;
}
} // namespace TesselGreyhole
