/*
 * Passes a run's progress across threads under one mutex: walk events fill a pending batch of
 * rows, panel texts and skip totals, and the window empties it with take. notify posts wake at
 * most once between takes, so a burst of events costs one wake. Failures are kept apart, untouched
 * by discardPending, until takeFailures.
 */
#include "mainwindow/progress_buffer.h"

#include <utility>

namespace orvane {

ProgressBuffer::ProgressBuffer(std::function<void()> wake)
    : m_wake(std::move(wake))
{
}

void ProgressBuffer::notify(std::unique_lock<std::mutex> &lock)
{
    if (m_wakePending)
        return;
    m_wakePending = true;
    // Unlocked before wake runs, so wake never posts while holding the mutex.
    lock.unlock();
    if (m_wake)
        m_wake();
}

void ProgressBuffer::fileListed(const ResultRow &row, std::int64_t)
{
    std::unique_lock lock(m_mutex);
    m_pending.rows.push_back(row);
    notify(lock);
}

void ProgressBuffer::fileVisited(const std::string &path, std::int64_t changedSoFar)
{
    setPanels(path, changedSoFar);
}

void ProgressBuffer::summary(const RunSummary &summary)
{
    // A run or undo ended by Stop leaves the last file reached shown.
    if (summary.stopped)
        return;
    setPanels(SummaryText(summary), summary.changed);
}

void ProgressBuffer::setPanels(std::string panel1, std::int64_t changed)
{
    std::string panel2 = std::to_string(changed);
    std::unique_lock lock(m_mutex);
    m_pending.panel1 = std::move(panel1);
    m_pending.panel2 = std::move(panel2);
    notify(lock);
}

void ProgressBuffer::failure(const RunFailure &failure)
{
    // No notify: failures wait for takeFailures instead of waking the window.
    std::lock_guard lock(m_mutex);
    m_failures.push_back(failure);
}

void ProgressBuffer::skipped(const std::string &, SkipCause cause)
{
    std::unique_lock lock(m_mutex);
    m_skips.add(cause);
    // The running totals are copied, not just this skip.
    m_pending.skips = m_skips;
    notify(lock);
}

ProgressBuffer::Batch ProgressBuffer::take()
{
    std::lock_guard lock(m_mutex);
    Batch batch = std::exchange(m_pending, Batch {});
    // Cleared under the lock, so the next event after this take posts a fresh wake.
    m_wakePending = false;
    return batch;
}

void ProgressBuffer::discardPending()
{
    std::lock_guard lock(m_mutex);
    m_pending = Batch {};
}

std::vector<RunFailure> ProgressBuffer::takeFailures()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_failures, {});
}

} // namespace orvane
