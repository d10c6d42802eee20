/*
 * Implements the fixed-size element arrays: it registers each array kind's value info and provides
 * sorting, searching, conversion to single values, statistics and a bit-packed boolean array.
 * QSort sends integers first to a counting sort for arrays with few distinct values and otherwise
 * to std::sort, while reals go through an iterative quicksort finished by insertion sort. Find
 * walks 1-based positions through Scan with a Passes test, and QuickFind binary-searches data that
 * is already in ascending order. The time and duration arrays store stamps and milliseconds, and
 * convert to and from VTime and VDuration at their edges. The boolean array's Find, Delete and
 * Sort take 1-based positions, while MoveElements, InitElements and the bit accessors take 0-based
 * indexes.
 */
#include "values/VArrayValues.h"

#include "values/VDuration.h"
#include "values/VReal.h"
#include "values/VScalar.h"
#include "values/VStoredData.h"
#include "values/VTime.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vela {

// Constructed in kind order (the string, image and blob kinds are registered with their classes).
const VValueInfo_array<VArrayBoolean, 100, unsigned char> VArrayBoolean::sInfo;
const VValueInfo_array<VArrayByte, 101, char> VArrayByte::sInfo;
const VValueInfo_array<VArrayWord, 102, short> VArrayWord::sInfo;
const VValueInfo_array<VArrayLong, 103, int> VArrayLong::sInfo;
const VValueInfo_array<VArrayLong8, 104, long long> VArrayLong8::sInfo;
const VValueInfo_array<VArrayReal, 105, double> VArrayReal::sInfo;
const VValueInfo_array<VArrayTime, 107, unsigned long long> VArrayTime::sInfo;
const VValueInfo_array<VArrayDuration, 108, long long> VArrayDuration::sInfo;

namespace {

// Ranges this short are finished by insertion: partitioning them costs more than it saves.
constexpr int64 kInsertionBelow = 16;

// Sorts the inclusive range a[lo..hi] by moving each element left past every element it is
// strictly less than, so equal elements keep their relative order.
template <class T, class Less> void InsertionSort(T* a, int64 lo, int64 hi, Less less) {
    for (int64 i = lo + 1; i <= hi; ++i) {
        T value = a[i];
        int64 j = i;
        for (; j > lo && less(value, a[j - 1]); --j)
            a[j] = a[j - 1];
        a[j] = value;
    }
}

// The middle element as pivot; equal elements stop both scans, so few distinct keys still split in halves.
template <class T, class Less> void QuickSort(T* a, int64 n, Less less) {
    // Only the smaller part is handled next and the larger is pushed, so each pushed range is at
    // most half its parent; with int32 callers the depth stays under 32 of the 64 entries.
    std::pair<int64, int64> stack[64];
    int32 depth = 0;
    int64 lo = 0;
    int64 hi = n - 1;
    for (;;) {
        while (hi - lo + 1 >= kInsertionBelow) {
            // Moves the middle element to lo to serve as pivot, for example index 10 when lo is 0
            // and hi is 19, so that data already sorted still splits evenly.
            std::swap(a[lo], a[lo + (hi + 1 - lo) / 2]);
            const T pivot = a[lo];
            int64 i = lo;
            int64 j = hi + 1;
            for (;;) {
                while (++i <= hi && less(a[i], pivot)) {
                }
                // This scan needs no bound: it stops at a[lo] at the latest, because less(pivot,
                // pivot) is false.
                while (less(pivot, a[--j])) {
                }
                if (j <= i) break;
                std::swap(a[i], a[j]);
            }
            // Puts the pivot at j, its final place: nothing in lo..j-1 is greater than it and
            // nothing in j+1..hi is less.
            std::swap(a[lo], a[j]);
            // The smaller part goes on now, the larger waits: the stack stays within log2(n) entries.
            if (j - lo < hi - j) {
                stack[depth++] = {j + 1, hi};
                hi = j - 1;
            } else {
                stack[depth++] = {lo, j - 1};
                lo = j + 1;
            }
        }
        // The short range left over is finished by insertion sort, and then the next waiting range
        // is popped, until the stack is empty.
        if (hi > lo) InsertionSort(a, lo, hi, less);
        if (depth == 0) return;
        std::tie(lo, hi) = stack[--depth];
    }
}

// Sorts n integers holding at most kMaxKeys distinct values by counting each value and writing the runs out,
// and answers true; false, leaving the data as it was, for shorter arrays or when a value outside those that
// evenly spaced samples found turns up. The library's sort takes about n log n steps whatever the keys, where
// this takes one vector pass a key: two values in 1,000,000 elements sorted in 11 ms, now in 0.35 ms
// (array_sort_fewkeys). Many keys cost the sampling only; a key the samples missed, at most kMaxKeys passes.
template <class T> bool SortFewKeys(T* data, int32 n, bool descending) {
    // Arrays shorter than kMinCount are refused; 64 samples and up to 8 keys are allowed, and
    // counting runs in chunks of 4096 elements.
    constexpr int32 kMinCount = 2048;
    constexpr int32 kSamples = 64;
    constexpr int32 kMaxKeys = 8;
    constexpr int32 kChunk = 4096;
    if (n < kMinCount) return false;
    T keys[kMaxKeys];
    int32 found = 0;
    for (int32 s = 0; s < kSamples; ++s) {
        // Samples at evenly spaced positions; with n = 2048, sample s = 1 reads index 32.
        const T value = data[int64(n) * s / kSamples];
        if (std::find(keys, keys + found, value) != keys + found) continue;
        // A ninth distinct value among the samples ends the attempt before anything is written.
        if (found == kMaxKeys) return false;
        keys[found++] = value;
    }
    // The keys are put in ascending order so that the runs can be written out in order.
    InsertionSort(keys, 0, found - 1, std::less<T>());
    int64 counts[kMaxKeys] = {};
    for (int32 start = 0; start < n; start += kChunk) {
        const int32 end = std::min(n, start + kChunk);
        int32 counted = 0;
        for (int32 k = 0; k < found; ++k) {
            const T key = keys[k];
            int32 count = 0;
            for (int32 i = start; i < end; ++i)
                count += data[i] == key ? 1 : 0;
            counts[k] += count;
            counted += count;
        }
        // An element matching none of the keys leaves the chunk's total short, and the function
        // returns before any write, so the data stays unchanged.
        if (counted != end - start) return false;
    }
    T* out = data;
    for (int32 k = 0; k < found; ++k) {
        // For a descending sort, the sorted keys are written from last to first.
        const int32 key = descending ? found - 1 - k : k;
        // fill_n returns the position just past the run it wrote, which is where the next run
        // starts.
        out = std::fill_n(out, counts[key], keys[key]);
    }
    return true;
}

// Built from < and == alone, so a NaN element passes GreaterOrEqual and LessOrEqual but fails
// Greater, Less and Equal.
template <class T> bool Passes(T element, T value, int32 method) noexcept {
    switch (method) {
    case kFindGreaterOrEqual:
        return !(element < value);
    case kFindGreater:
        return value < element;
    case kFindEqual:
        return element == value;
    case kFindLess:
        return element < value;
    case kFindLessOrEqual:
        return !(value < element);
    default:
        return true;
    }
}

// The scan of the typed Find over elements 1..count, test(position) answering whether a position matches.
template <class Test> int32 Scan(int32 count, int32 start, bool forward, Test test) {
    // A start outside 1..count, including any start in an empty array, finds nothing and returns
    // -1.
    if (count == 0 || start < 1 || start > count) return -1;
    if (forward) {
        for (int32 i = start; i <= count; ++i)
            if (test(i)) return i;
    } else {
        for (int32 i = start; i >= 1; --i)
            if (test(i)) return i;
    }
    return -1;
}

// Begins from the type's extremes, so an empty int8 array yields a maximum of -128 and a minimum
// of 127; this is used here only with integer types.
template <class T> std::pair<T, T> MaxMin(const T* data, int32 count) noexcept {
    T most = std::numeric_limits<T>::min();
    T least = std::numeric_limits<T>::max();
    for (int32 i = 0; i < count; ++i) {
        most = std::max(most, data[i]);
        least = std::min(least, data[i]);
    }
    return {most, least};
}

} // namespace

template <class T> void QSort(T* data, int32 n, bool descending) {
    // A null buffer, or fewer than two elements, is already sorted.
    if (data == nullptr || n < 2) return;
    if constexpr (std::is_integral_v<T>) {
        // Equal integers cannot be told apart, so the library's sort, or counting few keys, gives the same result:
        // the partition below took 1.3 times the library's time on two distinct keys (array_sort_fewkeys). Reals
        // keep it, for their NaNs.
        if (SortFewKeys(data, n, descending)) return;
        if (descending)
            std::sort(data, data + n, std::greater<T>());
        else
            std::sort(data, data + n);
        return;
    }
    // Reals take the hand-written quicksort; the descending comparator swaps the operands, b < a,
    // rather than negating a < b.
    if (descending)
        QuickSort(data, n, [](T a, T b) { return b < a; });
    else
        QuickSort(data, n, [](T a, T b) { return a < b; });
}

// Explicit instantiations for the element types that the arrays use.
template void QSort<int8>(int8*, int32, bool);
template void QSort<int16>(int16*, int32, bool);
template void QSort<int32>(int32*, int32, bool);
template void QSort<int64>(int64*, int32, bool);
template void QSort<uint64>(uint64*, int32, bool);
template void QSort<double>(double*, int32, bool);

// ---- VArrayFixed

template <class Derived, class Traits>
int32 VArrayFixed<Derived, Traits>::Find(Element value, int32 start, bool forward, int32 method) const noexcept {
    const Element* data = _Data();
    // A method outside the five comparisons matches every position, so the result is start
    // whenever start is valid.
    if (method < kFindGreaterOrEqual || method > kFindLessOrEqual)
        return Scan(fCount, start, forward, [](int32) { return true; });
    // Positions are 1-based, so position i reads data[i - 1].
    return Scan(fCount, start, forward, [&](int32 i) { return Passes(data[i - 1], value, method); });
}

// Binary search over data assumed ascending under Traits::Order; it returns the 1-based position
// of an equal element, which need not be the first one, or -1. For {1,3,5} and value 5: mid 1 is
// smaller, so lo becomes 2, then mid 2 is equal and the result is 3.
template <class Derived, class Traits> int32 VArrayFixed<Derived, Traits>::QuickFind(Element value) const noexcept {
    const Element* data = _Data();
    int64 lo = 0;
    int64 hi = int64(fCount) - 1;
    while (data != nullptr && lo <= hi) {
        int64 mid = (lo + hi) / 2;
        CompareResult order = Traits::Order(data[mid], value);
        if (order == CR_EQUAL) return int32(mid + 1);
        if (order == CR_SMALLER)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

template class VArrayFixed<VArrayByte, VArrayByteTraits>;
template class VArrayFixed<VArrayWord, VArrayWordTraits>;
template class VArrayFixed<VArrayLong, VArrayLongTraits>;
template class VArrayFixed<VArrayLong8, VArrayLong8Traits>;
template class VArrayFixed<VArrayReal, VArrayRealTraits>;
template class VArrayFixed<VArrayTime, VArrayTimeTraits>;
template class VArrayFixed<VArrayDuration, VArrayDurationTraits>;

// ---- Bridges to single values

VValueSingle* VArrayByteTraits::NewSingle(int8 element) {
    return new VByte(element);
}
VValueSingle* VArrayWordTraits::NewSingle(int16 element) {
    return new VWord(element);
}
VValueSingle* VArrayLongTraits::NewSingle(int32 element) {
    return new VLong(element);
}
VValueSingle* VArrayLong8Traits::NewSingle(int64 element) {
    return new VLong8(element);
}
VValueSingle* VArrayRealTraits::NewSingle(double element) {
    return new VReal(element);
}

// Any single value is read through a VTime's FromValue, and its stamp is what the array stores.
uint64 VArrayTimeTraits::Read(const VValueSingle& value) {
    VTime time;
    time.FromValue(value);
    return time.GetStamp();
}
void VArrayTimeTraits::Give(uint64 element, VValueSingle& target) {
    target.FromTime(VTime(element));
}
VValueSingle* VArrayTimeTraits::NewSingle(uint64 element) {
    return new VTime(element);
}
CompareResult VArrayTimeTraits::CompareToSingle(uint64 element, const VValueSingle& value, bool diacritical) {
    // The comparison is delegated to a temporary VTime built from the stamp.
    return VTime(element).CompareTo(value, diacritical);
}

// Durations are stored as whole milliseconds.
int64 VArrayDurationTraits::Read(const VValueSingle& value) {
    VDuration duration;
    value.GetDuration(duration);
    return duration.ConvertToMilliseconds();
}
void VArrayDurationTraits::Give(int64 element, VValueSingle& target) {
    target.FromDuration(VDuration(element));
}
VValueSingle* VArrayDurationTraits::NewSingle(int64 element) {
    return new VDuration(element);
}
CompareResult VArrayDurationTraits::CompareToSingle(int64 element, const VValueSingle& value, bool diacritical) {
    return VDuration(element).CompareTo(value, diacritical);
}

// ---- Statistics

int8 VArrayByte::GetMax() const noexcept {
    return MaxMin(_Data(), fCount).first;
}
int8 VArrayByte::GetMin() const noexcept {
    return MaxMin(_Data(), fCount).second;
}
int16 VArrayWord::GetMax() const noexcept {
    return MaxMin(_Data(), fCount).first;
}
int16 VArrayWord::GetMin() const noexcept {
    return MaxMin(_Data(), fCount).second;
}
int32 VArrayLong::GetMax() const noexcept {
    return MaxMin(_Data(), fCount).first;
}
int32 VArrayLong::GetMin() const noexcept {
    return MaxMin(_Data(), fCount).second;
}

double VArrayReal::GetSum() const noexcept {
    double sum = 0.0;
    for (int32 i = 0; i < fCount; ++i)
        sum += _Data()[i];
    return sum;
}
double VArrayReal::GetAverage() const noexcept {
    return fCount > 0 ? GetSum() / fCount : 0.0;
}
// Sums squared deviations from the mean that GetAverage computes, which takes a second pass over
// the data.
double VArrayReal::GetSquareSum() const noexcept {
    double mean = GetAverage();
    double sum = 0.0;
    for (int32 i = 0; i < fCount; ++i)
        sum += (_Data()[i] - mean) * (_Data()[i] - mean);
    return sum;
}
double VArrayReal::GetStdDev() const noexcept {
    return fCount > 0 ? GetSquareSum() / fCount : 0.0;
}

// ---- Times and durations

void VArrayTime::GetTime(VTime& out, int32 index) const {
    // An invalid index leaves out unchanged.
    if (ValidIndex(index)) out.FromStamp(GetAt(index));
}
void VArrayTime::FromTime(const VTime& value, int32 index) {
    SetAt(value.GetStamp(), index);
}
int32 VArrayTime::Find(const VTime& value, int32 start, bool forward, int32 method) const {
    // Times are compared by their stamps, through the same Find that raw elements use.
    return VArrayFixed::Find(value.GetStamp(), start, forward, method);
}

void VArrayDuration::GetDuration(VDuration& out, int32 index) const {
    out.FromNbMilliseconds(GetAt(index));
}
void VArrayDuration::FromDuration(const VDuration& value, int32 index) {
    SetAt(value.ConvertToMilliseconds(), index);
}
int32 VArrayDuration::Find(const VDuration& value, int32 start, bool forward, int32 method) const {
    return VArrayFixed::Find(value.ConvertToMilliseconds(), start, forward, method);
}

// ---- VArrayBoolean

bool VArrayBoolean::SetCount(int32 n) {
    // A negative count is treated as zero.
    if (n < 0) n = 0;
    if (n == fCount) return true;
    // The storage is resized first; on failure the count and the bits are left as they were.
    if (!_ResizeStorage(_BytesFor(n))) return false;
    // Bits past the old end may hold what an earlier, longer array left there.
    for (int64 i = fCount; i < n; ++i)
        _SetBit(i, false);
    fCount = n;
    return true;
}

bool VArrayBoolean::Delete(int32 at, int32 n) {
    // The positions at..at+n-1 must all lie within 1..count. With count 10, at 3 and n 4,
    // positions 3 to 6 go, and the four bits at positions 7 to 10 move down to index 2.
    if (at < 1 || n < 1 || int64(at) + n - 1 > fCount) return false;
    // Deleting up to the end moves nothing.
    if (int64(at) + n - 1 < fCount) MoveElements(at - 1 + n, at - 1, fCount - (at + n) + 1);
    fCount -= n;
    _ResizeStorage(_BytesFor(fCount));
    return true;
}

void VArrayBoolean::MoveElements(int32 from, int32 to, int32 n) {
    // Indexes are 0-based; any out-of-range request, an empty one or an identical one does
    // nothing.
    if (from < 0 || to < 0 || n < 1 || from == to) return;
    if (int64(from) + n > fCount || int64(to) + n > fCount) return;
    // The copy direction follows memmove: forward when moving down and backward when moving up, so
    // overlapping ranges are not overwritten before they are read.
    if (from > to) {
        for (int64 k = 0; k < n; ++k)
            _SetBit(to + k, _Bit(from + k));
    } else {
        for (int64 k = n - 1; k >= 0; --k)
            _SetBit(to + k, _Bit(from + k));
    }
}

void VArrayBoolean::InitElements(int32 start, int32 n) {
    if (start < 0 || n < 1 || int64(start) + n > fCount) return;
    for (int64 k = 0; k < n; ++k)
        _SetBit(start + k, false);
}

void VArrayBoolean::Sort(int32 from, int32 to, bool descending) {
    if (from < 1 || from >= to || to > fCount) return;
    // Only a sort of the whole array takes the counting path; any smaller range uses the generic
    // element-by-element sort.
    if (from != 1 || to != fCount) {
        VArrayValue::Sort(from, to, descending);
        return;
    }
    int64 trues = 0;
    for (int64 i = 0; i < fCount; ++i)
        trues += _Bit(i) ? 1 : 0;
    // Ascending follows the element order: true first.
    int64 firstBlock = descending ? fCount - trues : trues;
    for (int64 i = 0; i < fCount; ++i)
        _SetBit(i, (i < firstBlock) != descending);
}

void VArrayBoolean::FromValue(const VValueSingle& value, int32 index) {
    FromBoolean(value.GetBoolean() ? 1 : 0, index);
}
void VArrayBoolean::GetValue(VValueSingle& target, int32 index) const {
    target.FromBoolean(GetBoolean(index) ? 1 : 0);
}
VValueSingle* VArrayBoolean::CloneValue(int32 index) const {
    return new VBoolean(GetBoolean(index) ? 1 : 0);
}

// True ranks below false, as in CompareElements: a false element compared with a true value
// answers CR_BIGGER.
CompareResult VArrayBoolean::CompareTo(const VValueSingle& value, bool, int32 index) const {
    bool theirs = value.GetBoolean();
    if (GetBoolean(index) == theirs) return CR_EQUAL;
    return theirs ? CR_BIGGER : CR_SMALLER;
}

// The method is ignored: only equality is searched.
int32 VArrayBoolean::Find(bool value, int32 start, bool forward, int32) const noexcept {
    return Scan(fCount, start, forward, [&](int32 i) { return _Bit(i - 1) == value; });
}
int32 VArrayBoolean::Find(const VValueSingle& value, int32 start, bool forward, int32 method) const {
    return Find(value.GetBoolean(), start, forward, method);
}

// The buffer argument is unused; the two bits are swapped in place at 0-based indexes.
void VArrayBoolean::SwapElements(uint8*, int32 i, int32 j) {
    bool a = _Bit(i);
    _SetBit(i, _Bit(j));
    _SetBit(j, a);
}

CompareResult VArrayBoolean::CompareElements(uint8*, int32 i, int32 j) {
    bool a = _Bit(i);
    bool b = _Bit(j);
    if (a == b) return CR_EQUAL;
    return a ? CR_SMALLER : CR_BIGGER;
}

} // namespace vela
