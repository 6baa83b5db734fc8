#ifndef KESTRIN_PLATFORM_THREADPRIORITY_H
#define KESTRIN_PLATFORM_THREADPRIORITY_H

namespace platform {

// Makes the calling thread yield to every other thread of normal priority, for the processor and,
// where the system has I/O priorities, for the disk. Call it on the thread itself. Returns false
// when the system refused; the thread then keeps running at the priority it had.
//  - Windows: QThread::setPriority(QThread::LowestPriority) already maps to
//    THREAD_PRIORITY_LOWEST, so there is nothing more to do.
//  - Linux: QThread::setPriority cannot lower a thread under the default scheduler (its priority
//    range there is a single value), so this sets the thread's nice value to 19 and its I/O class
//    to idle.
bool lowerCurrentThreadToBackground();

}  // namespace platform

#endif
