; Nested ifs, each with an else, chosen by bits of the lane's input.
define amdgpu_cs void @cs_nested_if_else(<4 x i32> inreg %buf, <3 x i32> %tid) {
entry:
  %t = extractelement <3 x i32> %tid, i32 0
  %o = shl i32 %t, 2
  %v = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %o, i32 0, i32 0)
  %a = and i32 %v, 1
  %odd = icmp ne i32 %a, 0
  br i1 %odd, label %odd_side, label %even_side
odd_side:
  %b = and i32 %v, 2
  %high = icmp ne i32 %b, 0
  br i1 %high, label %odd_high, label %odd_low
odd_high:
  %r1 = mul i32 %v, 5
  br label %odd_join
odd_low:
  %r2 = xor i32 %v, 255
  br label %odd_join
odd_join:
  %r3 = phi i32 [ %r1, %odd_high ], [ %r2, %odd_low ]
  %r4 = add i32 %r3, %t
  br label %join
even_side:
  %small = icmp ult i32 %t, 20
  br i1 %small, label %even_small, label %join
even_small:
  %r5 = shl i32 %v, 3
  br label %join
join:
  %r = phi i32 [ %r4, %odd_join ], [ %v, %even_side ], [ %r5, %even_small ]
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %r, <4 x i32> %buf, i32 %o, i32 1024, i32 0)
  ret void
}
declare i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32>, i32, i32, i32)
declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
