; A loop that each lane leaves by a break on its own data, or after 12 trips.
define amdgpu_cs void @cs_break(<4 x i32> inreg %buf, <3 x i32> %tid) {
entry:
  %t = extractelement <3 x i32> %tid, i32 0
  %o = shl i32 %t, 2
  %v = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %o, i32 0, i32 0)
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i1, %next ]
  %acc = phi i32 [ %v, %entry ], [ %acc2, %next ]
  %m = mul i32 %acc, 7
  %acc1 = xor i32 %m, %i
  %low = and i32 %acc1, 7
  %found = icmp eq i32 %low, 0
  br i1 %found, label %done, label %next
next:
  %acc2 = add i32 %acc1, 1
  %i1 = add i32 %i, 1
  %more = icmp ult i32 %i1, 12
  br i1 %more, label %loop, label %done
done:
  %r = phi i32 [ %acc1, %loop ], [ %acc2, %next ]
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %r, <4 x i32> %buf, i32 %o, i32 1024, i32 0)
  ret void
}
declare i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32>, i32, i32, i32)
declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
