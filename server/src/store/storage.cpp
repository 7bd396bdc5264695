#include "store/storage.hpp"


namespace orlo::server {

Stmt& Stmt::keep(Status bound) {
    if (!bound && !bindError_) bindError_ = bound.error();
    return *this;
}

Result<bool> Stmt::step() {
    if (bindError_) return fail(*bindError_);
    return backend_->step();
}

Status Stmt::run() {
    auto row = step();
    if (!row) return fail(row.error());
    return {};
}

Transaction::Transaction(Db& db) : db_(db), begun_(db.begin()) {}

Transaction::~Transaction() {
    if (begun_ && !done_) (void)db_.rollback();
}

Status Transaction::commit() {
    auto st = db_.commit();
    if (st) done_ = true;
    return st;
}

}  // namespace orlo::server
