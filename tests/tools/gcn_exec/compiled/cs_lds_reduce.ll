@lds = internal addrspace(3) global [64 x i32] undef, align 4
define amdgpu_cs void @cs_lds_reduce(<4 x i32> inreg %buf, <3 x i32> %tid) {
entry:
  %t = extractelement <3 x i32> %tid, i32 0
  %o = shl i32 %t, 2
  %v = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %o, i32 0, i32 0)
  %p = getelementptr [64 x i32], [64 x i32] addrspace(3)* @lds, i32 0, i32 %t
  store i32 %v, i32 addrspace(3)* %p
  call void @llvm.amdgcn.s.barrier()
  br label %step
step:
  %s = phi i32 [ 32, %entry ], [ %s1, %next ]
  %act = icmp ult i32 %t, %s
  br i1 %act, label %add, label %next
add:
  %ts = add i32 %t, %s
  %q = getelementptr [64 x i32], [64 x i32] addrspace(3)* @lds, i32 0, i32 %ts
  %a = load i32, i32 addrspace(3)* %q
  %b = load i32, i32 addrspace(3)* %p
  %c = add i32 %a, %b
  store i32 %c, i32 addrspace(3)* %p
  br label %next
next:
  call void @llvm.amdgcn.s.barrier()
  %s1 = lshr i32 %s, 1
  %more = icmp ne i32 %s1, 0
  br i1 %more, label %step, label %done
done:
  %z = getelementptr [64 x i32], [64 x i32] addrspace(3)* @lds, i32 0, i32 0
  %sum = load i32, i32 addrspace(3)* %z
  %r = add i32 %sum, %t
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %r, <4 x i32> %buf, i32 %o, i32 1024, i32 0)
  ret void
}
declare i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32>, i32, i32, i32)
declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
declare i32 @llvm.amdgcn.s.buffer.load.i32(<4 x i32>, i32, i32)
declare void @llvm.amdgcn.s.barrier()

